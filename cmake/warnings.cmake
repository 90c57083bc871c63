# Warnings on everywhere; the code is kept clean of them.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
