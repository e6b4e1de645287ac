// Forced into every driver source of the host build (cmake/host.cmake), never into the image:
// the driver's writable module globals go to two sections of their own, so that
// sim::ResetDriverGlobals (driver_globals.h) can give them back the values a freshly loaded
// image has. Constant tables stay where the compiler puts them.
#pragma clang section bss = ".driver_globals.bss" data = ".driver_globals.data"
