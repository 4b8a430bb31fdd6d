// A small mixer client built several ways (plain, large-file, fortified), so
// that each C library entry an open of the device can arrive through is
// exercised: it opens /dev/mixer with open or openat, reads the device mask,
// closes, and prints "devmask 0x<mask>" or the failing step and errno.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <unistd.h>

// Flags the compiler cannot see through, so fortified builds take __open_2 and friends.
static volatile int open_flags = O_RDWR;

int main(int argc, char **argv)
{
    bool use_openat = argc > 1 && strcmp(argv[1], "openat") == 0;
    int flags = open_flags;
    int fd = use_openat ? openat(AT_FDCWD, "/dev/mixer", flags) : open("/dev/mixer", flags);
    if (fd < 0) {
        printf("open fail %s\n", strerrorname_np(errno));
        return 1;
    }
    int mask = 0;
    if (ioctl(fd, SOUND_MIXER_READ_DEVMASK, &mask) < 0) {
        printf("ioctl fail %s\n", strerrorname_np(errno));
        return 1;
    }
    close(fd);
    printf("devmask 0x%x\n", static_cast<unsigned>(mask));
    return 0;
}
