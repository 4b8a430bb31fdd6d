// The daemon's control scripts, embedded at build time from the .tcl files
// of this folder and evaluated in this order by audio_app_init.
#pragma once

extern const char control_script[];      // control.tcl: control_init, control_say, the watchdog
extern const char control_udp_script[];  // control_udp.tcl: control_init_udp
extern const char startup_script[];      // startup.tcl: nuv_audioctl, then opens the channel and starts
