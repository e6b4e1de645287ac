// The capsule check's build options as writable module globals, in a build that keeps them so
// (the host build); the image has them as constants of secure_flash_options.h.
#include "secure_flash/secure_flash_options.h"

#ifdef SECURE_FLASH_OPTIONS_WRITABLE
BOOLEAN mSecureFlashBindImage = SECURE_FLASH_BIND_IMAGE != 0 ? TRUE : FALSE;
BOOLEAN mSecureFlashOnlySignedContent = SECURE_FLASH_ONLY_SIGNED_CONTENT != 0 ? TRUE : FALSE;
#endif
