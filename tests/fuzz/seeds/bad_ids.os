100 Big above FF
-1 Neg minus one
-0 Zero negative zero
FFFFFFFF Wrap all ones
123456789 Huge too large
zz None no id
  	
1FF x y
FF Last valid
