// Waiting for the simulated mixer to reach a state, for the auctl tests
// that change it through the daemon.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "sim_mixer.h"

// Waits until the simulated mixer holds VALUE under KEY; false after 5 s.
inline bool wait_for_mixer(const SimMixer &sim, const std::string &key, const std::string &value)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sim.get(key) != value) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
