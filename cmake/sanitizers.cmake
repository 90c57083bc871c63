# AddressSanitizer and UndefinedBehaviorSanitizer for the tests and the
# test-device tools; any finding ends the process with an error.
if(KELMO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
