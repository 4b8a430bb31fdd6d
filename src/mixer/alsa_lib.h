// alsa-lib, loaded when the first ALSA card is opened rather than at the
// daemon's start: a host that uses /dev/mixer never maps it. The mixer's ALSA
// side calls it only through the table alsa_lib_load gives; the daemon is
// not linked with it, so a direct call does not link. Private to src/mixer.
#pragma once

#include <alsa/asoundlib.h>
#include <string>

// The functions the ALSA backend uses, each under its own name and type.
#define NUV_ALSA_FUNCTIONS(X)                                                                              \
    X(snd_strerror)                                                                                        \
    X(snd_lib_error_set_handler)                                                                           \
    X(snd_mixer_open) X(snd_mixer_close) X(snd_mixer_attach_hctl) X(snd_mixer_selem_register)              \
    X(snd_mixer_load) X(snd_mixer_get_count) X(snd_mixer_first_elem) X(snd_mixer_elem_next)                \
    X(snd_mixer_handle_events) X(snd_mixer_poll_descriptors_count) X(snd_mixer_poll_descriptors)           \
    X(snd_hctl_open) X(snd_hctl_close) X(snd_hctl_ctl)                                                      \
    X(snd_ctl_card_info_malloc) X(snd_ctl_card_info_free) X(snd_ctl_card_info)                              \
    X(snd_ctl_card_info_get_name) X(snd_ctl_card_info_get_card) X(snd_ctl_card_info_get_id)               \
    X(snd_mixer_selem_get_name) X(snd_mixer_selem_get_index)                                               \
    X(snd_mixer_selem_has_playback_volume) X(snd_mixer_selem_has_capture_volume)                           \
    X(snd_mixer_selem_has_common_volume) X(snd_mixer_selem_has_capture_switch)                             \
    X(snd_mixer_selem_has_capture_switch_exclusive) X(snd_mixer_selem_is_enumerated)                       \
    X(snd_mixer_selem_get_enum_items) X(snd_mixer_selem_get_enum_item_name)                                \
    X(snd_mixer_selem_get_enum_item) X(snd_mixer_selem_set_enum_item)                                      \
    X(snd_mixer_selem_has_playback_channel) X(snd_mixer_selem_has_capture_channel)                         \
    X(snd_mixer_selem_get_playback_volume_range) X(snd_mixer_selem_get_capture_volume_range)               \
    X(snd_mixer_selem_get_playback_volume) X(snd_mixer_selem_get_capture_volume)                           \
    X(snd_mixer_selem_set_playback_volume) X(snd_mixer_selem_set_capture_volume)                           \
    X(snd_mixer_selem_get_capture_switch) X(snd_mixer_selem_set_capture_switch_all)

struct AlsaLib {
#define NUV_ALSA_MEMBER(name) decltype(&::name) name;
    NUV_ALSA_FUNCTIONS(NUV_ALSA_MEMBER)
#undef NUV_ALSA_MEMBER
};

// Loads libasound.so.2 once and finds every function; the table, or
// nullptr with the loader's reason in failure (and errno ELIBACC).
const AlsaLib *alsa_lib_load(std::string &failure);
