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
#include "sim/trace/symbol_names.h"

namespace sim {

// From now on every boot runs the image at Path, with the map lld-link wrote beside it
// (Path with ".map" for ".efi"). Throws pe::ImageError or std::runtime_error, naming the file,
// for an image that cannot run here or a map that does not belong to it.
void UseDriverImage(const std::string &Path);
bool UsingDriverImage();
// From now on boots run the host build's driver again.
void UseHostDriver();

// What the trace says of the image a boot runs.
struct ImageFacts {
  std::string Path;
  std::string MapPath;
  uint64_t FileSize = 0;
  uint64_t Base = 0;
  uint64_t EntryPoint = 0;
};
// How much of its stack the image used and how often it was called and called out.
struct ImageStackUse {
  uint64_t Deepest = 0;
  uint64_t Size = 0;
  uint64_t CallsIn = 0;
  uint64_t CallsOut = 0;
};

// While it lives, the image names its functions in the trace (sim/trace/symbol_names.h).
class ImageBoot final : public ForeignCode {
 public:
  ImageBoot();
  ~ImageBoot();
  ImageBoot(const ImageBoot &) = delete;
  ImageBoot &operator=(const ImageBoot &) = delete;
  // The image boot of this process, or nullptr.
  static ImageBoot *Current();

  ImageFacts Facts() const;
  ImageStackUse StackUse() const;

  uint64_t EntryPoint() const;
  bool IsCode(uint64_t Address) const override;
  // The image function holding Address ("" outside the image's code).
  std::string FunctionAt(uint64_t Address) const override;
  uint64_t CallOutReturnAddress() const override { return Cpu_->CallOutReturnAddress(); }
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
