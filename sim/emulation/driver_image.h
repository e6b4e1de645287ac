// hooksim --image: the shipped PE32+ image runs in place of the host build's driver, on the
// same simulated firmware, sibling fakes and device models. UseDriverImage reads and checks
// the image and its link map once; each boot then makes an ImageBoot in its own process:
// guest memory, the image placed at kImageBase and relocated, the processor with every hook,
// the stack with guard pages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/emulation/cpu_emulator.h"

namespace sim {

class Platform;

// From now on every boot runs the image at Path, with the map lld-link wrote beside it
// (Path with ".map" for ".efi"). Throws pe::ImageError or std::runtime_error, naming the file,
// for an image that cannot run here or a map that does not belong to it.
void UseDriverImage(const std::string &Path);
bool UsingDriverImage();

class ImageBoot {
 public:
  ImageBoot();
  ~ImageBoot();
  ImageBoot(const ImageBoot &) = delete;
  ImageBoot &operator=(const ImageBoot &) = delete;
  // The image boot of this process, or nullptr.
  static ImageBoot *Current();

  // Records in the trace that the image runs, and where; points the host build's driver
  // library, which fakes use as a helper, at P.
  void Announce(Platform &P) const;
  // Records the deepest use of the stack and the calls in and out.
  void Finish(Platform &P) const;

  uint64_t EntryPoint() const;
  bool IsCode(uint64_t Address) const;
  // The image function holding Address ("" outside the image's code).
  std::string FunctionAt(uint64_t Address) const;
  // The address of the one symbol called Name, or nullopt.
  std::optional<uint64_t> Symbol(const std::string &Name) const;
  CpuEmulator &Cpu() { return *Cpu_; }
  // Bytes of the stack that were ever in use.
  uint64_t DeepestStackUse() const;

 private:
  std::unique_ptr<CpuEmulator> Cpu_;
};

// Sets up the return probes WatchImageFunctionReturns (sim/emulation/call_driver.h) asked for.
// Throws std::runtime_error for a watched function the image's map does not name.
void InstallImageReturnWatches(ImageBoot &Boot);

}  // namespace sim
