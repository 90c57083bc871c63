# Warnings on everywhere; the code is kept clean of them.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
# A switch that leaves a value of its enum undecided stops the build.
add_compile_options(-Werror=switch)
