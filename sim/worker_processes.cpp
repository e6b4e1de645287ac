#include "sim/worker_processes.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sim/file_descriptors.h"

namespace sim {

unsigned WorkerCount(unsigned Jobs, uint64_t Tasks) {
  if (Jobs == 0) Jobs = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  return static_cast<unsigned>(std::min<uint64_t>(Jobs, std::max<uint64_t>(Tasks, 1)));
}

uint64_t RunInWorkers(uint64_t Tasks, unsigned Jobs, const std::function<nlohmann::json(uint64_t Task)> &Work,
                      const std::function<void(const nlohmann::json &Result)> &OnResult) {
  if (Tasks == 0) return 0;
  Jobs = WorkerCount(Jobs, Tasks);
  // The next task, in memory the workers share; each sends one line per task.
  auto *Next = static_cast<std::atomic<uint64_t> *>(
      mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (Next == MAP_FAILED) throw std::runtime_error("mmap failed");
  new (Next) std::atomic<uint64_t>(1);
  std::vector<pid_t> Workers;
  std::vector<int> Pipes;
  std::fflush(nullptr);
  for (unsigned W = 0; W < Jobs; ++W) {
    int Fd[2];
    if (pipe(Fd) != 0) throw std::runtime_error("pipe failed");
    const pid_t Pid = fork();
    if (Pid < 0) throw std::runtime_error("fork failed");
    if (Pid == 0) {
      close(Fd[0]);
      for (int Other : Pipes) close(Other);
      for (;;) {
        const uint64_t Task = Next->fetch_add(1);
        if (Task > Tasks) break;
        if (!WriteAll(Fd[1], Work(Task).dump() + "\n")) break;
      }
      close(Fd[1]);
      _exit(0);
    }
    close(Fd[1]);
    Workers.push_back(Pid);
    Pipes.push_back(Fd[0]);
  }

  std::vector<std::string> Partial(Pipes.size());
  std::vector<bool> Open(Pipes.size(), true);
  uint64_t Done = 0;
  for (;;) {
    std::vector<pollfd> Polls;
    std::vector<size_t> Which;
    for (size_t I = 0; I < Pipes.size(); ++I) {
      if (Open[I]) {
        Polls.push_back({Pipes[I], POLLIN, 0});
        Which.push_back(I);
      }
    }
    if (Polls.empty()) break;
    if (poll(Polls.data(), Polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t K = 0; K < Polls.size(); ++K) {
      if ((Polls[K].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const size_t I = Which[K];
      char Buf[65536];
      const ssize_t N = read(Pipes[I], Buf, sizeof(Buf));
      if (N <= 0) {
        Open[I] = false;
        close(Pipes[I]);
        continue;
      }
      Partial[I].append(Buf, static_cast<size_t>(N));
      size_t End;
      while ((End = Partial[I].find('\n')) != std::string::npos) {
        const nlohmann::json Line = nlohmann::json::parse(Partial[I].substr(0, End));
        Partial[I].erase(0, End + 1);
        ++Done;
        OnResult(Line);
      }
    }
  }
  for (pid_t Pid : Workers) waitpid(Pid, nullptr, 0);
  munmap(Next, sizeof(std::atomic<uint64_t>));
  return Done;
}

}  // namespace sim
