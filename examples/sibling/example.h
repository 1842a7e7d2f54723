// Functions of the example's C half, called from the C++ main program.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Prints the radio interfaces; returns how many there are.
int example_print_radio_interfaces(void);
// Prints the CRC-32 check value of "123456789" (cbf43926) computed by the library.
void example_print_checksum(void);

#ifdef __cplusplus
} // extern "C"
#endif
