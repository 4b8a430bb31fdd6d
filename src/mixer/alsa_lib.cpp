// Loading alsa-lib on demand (alsa_lib.h).
#include "alsa_lib.h"

#include <cerrno>
#include <dlfcn.h>

namespace {

AlsaLib alsa_lib;
bool alsa_lib_loaded = false;

}  // namespace

// The library stays loaded for the process's life: the card's plugins and
// its configuration live inside it, and the card is watched until the end.
const AlsaLib *alsa_lib_load(std::string &failure)
{
    if (alsa_lib_loaded)
        return &alsa_lib;
    void *library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *why = dlerror();
        failure = why != nullptr ? why : "libasound.so.2 does not load";
        errno = ELIBACC;
        return nullptr;
    }
#define NUV_ALSA_FIND(name)                                                                  \
    alsa_lib.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));              \
    if (alsa_lib.name == nullptr) {                                                          \
        failure = "libasound.so.2 lacks " #name;                                             \
        dlclose(library);                                                                    \
        errno = ELIBACC;                                                                     \
        return nullptr;                                                                      \
    }
    NUV_ALSA_FUNCTIONS(NUV_ALSA_FIND)
#undef NUV_ALSA_FIND
    alsa_lib_loaded = true;
    return &alsa_lib;
}
