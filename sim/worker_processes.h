// Work spread over forked worker processes, for the sweeps: each worker is a fork of the caller,
// so it has everything the caller prepared (a parsed scenario, a clean run's record) without
// reading it again, and takes task after task from a counter the workers share until none is
// left. Each task's result comes back as one JSON value, handed to the caller in the order the
// results arrive.
#pragma once

#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

namespace sim {

// Jobs as asked (0: the machine's processors, at most 8), never more than there are Tasks.
unsigned WorkerCount(unsigned Jobs, uint64_t Tasks);

// Runs Work(1) to Work(Tasks) in Jobs workers; OnResult gets each result in this process.
// Returns how many results came back (fewer than Tasks when a worker died). Work runs in a
// worker: what it changes stays there.
uint64_t RunInWorkers(uint64_t Tasks, unsigned Jobs, const std::function<nlohmann::json(uint64_t Task)> &Work,
                      const std::function<void(const nlohmann::json &Result)> &OnResult);

}  // namespace sim
