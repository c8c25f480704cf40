// Compression jobs and their scheduling: each new file becomes one job that a
// worker thread runs, either in memory (small files) or into a spill file beside
// the archive (large files). The writer takes finished jobs in archive order.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "command.h"
#include "errors.h"
#include "filesystem.h"
#include "header.h"
#include "sources.h"

namespace zubo {

// Files larger than this are compressed into spill files instead of memory.
constexpr uint64_t kMemoryJobLimit = 4ull << 20;
// The unit of reading and copying.
constexpr size_t kChunk = 256 * 1024;

// The status of a failed write: the disk is full, or the archive cannot be written.
Status write_failure(FsStatus st, const std::string& what);

// The header of a new member as far as the source tells it (method and sizes of
// the data come from its job).
MemberHeader header_for(const NewItem& item, const Command& cmd);

// One file to compress. A worker fills in status, header and data (or spill_path);
// then ready is set and the writer owns the job.
struct Job {
  const NewItem* item = nullptr;
  bool ready = false;
  Status status;
  MemberHeader header;
  std::vector<uint8_t> data;             // compressed (or stored) bytes of a file kept in memory
  bool spill = false;                    // a large file, compressed into a spill file instead
  std::unique_ptr<WorkFile> spill_file;  // closed, while it waits to be copied in
  bool from_source = false;              // stored: the writer copies the source itself
};

// Runs the jobs on two worker threads. A worker starts a large file while fewer
// than two spill files are waiting, else the largest small file whose input fits
// the memory budget of started but unwritten jobs; the job the writer needs next
// may always start, so the writer never waits for a job nobody will run.
// Workers add the input bytes they have handled to `done_bytes`; setting `cancel`
// makes running jobs end with kErrCancelled.
class JobQueue {
 public:
  JobQueue(FileSystem& fs, const Command& cmd, std::vector<Job>& jobs, std::atomic<uint64_t>& done_bytes,
           std::atomic<bool>& cancel);
  ~JobQueue() { stop(); }

  void start();
  // Waits for the running jobs to end and the workers to leave; idempotent.
  void stop();
  // Waits until job k is ready, calling tick() about every 50 ms; false from tick()
  // gives kErrCancelled.
  Status wait(size_t k, const std::function<bool()>& tick);
  // The writer is done with job k: its memory and spill slot are free again.
  void consumed(size_t k);

 private:
  bool pick(size_t& k);
  void worker();

  FileSystem& fs_;
  const Command& cmd_;
  std::vector<Job>& jobs_;
  std::atomic<uint64_t>& done_bytes_;
  std::atomic<bool>& cancel_;
  std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  std::vector<std::thread> workers_;
  size_t consumed_ = 0;
  std::set<size_t> unstarted_;                     // job indices
  std::set<std::pair<uint64_t, size_t>> by_size_;  // (size, index) of unstarted small jobs
  uint64_t budget_used_ = 0;                       // input bytes of started, unwritten jobs
  std::set<size_t> spill_unstarted_;               // large files not started yet
  size_t spills_open_ = 0;                         // large files started, not yet written
  bool stop_ = false;
  bool all_started_ = false;  // workers wait for their siblings to exist
};

}  // namespace zubo
