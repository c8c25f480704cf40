// The update's progress meter (progress_meter.h).
#include "progress_meter.h"

namespace zubo {

bool ProgressMeter::report(const std::string& name) {
  if (!progress_) return true;
  return progress_->report(name, done_.load(), total_);
}

void MeterShare::to(uint64_t done_nbytes, uint64_t of_nbytes) {
  if (!meter_ || of_nbytes == 0) return;
  if (done_nbytes > of_nbytes) done_nbytes = of_nbytes;
  // weight * done / of without overflow for sizes up to 2^64: through long double
  // the error is far below a byte of the meter.
  const uint64_t target = done_nbytes == of_nbytes
                              ? weight_
                              : static_cast<uint64_t>(static_cast<long double>(weight_) * done_nbytes / of_nbytes);
  if (target <= moved_) return;
  meter_->add(target - moved_);
  moved_ = target;
}

}  // namespace zubo
