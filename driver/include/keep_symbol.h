// KEEP_SYMBOL keeps a module global or a function in the image under its own name, with
// storage or code of its own, where link-time optimisation would otherwise fold it into its
// users: the image's link map then leads a debugger, or the simulator that runs the image, to
// the module flags and capsule results that explain a decision and to the hardware helpers a
// scenario calls by name. It costs the image a few bytes for each.
#pragma once

#define KEEP_SYMBOL __attribute__((used))
