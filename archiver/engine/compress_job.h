// Compressing one new file for the archive, as a job of the queue (job_queue.h):
// read it, judge it, compress or store it, and check the result before the writer
// takes it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "errors.h"
#include "filesystem.h"
#include "header.h"
#include "job_queue.h"
#include "progress_meter.h"
#include "sources.h"

namespace zubo {

// Files larger than this are compressed into spill files instead of memory.
constexpr uint64_t kMemoryJobLimit = 4ull << 20;
// The unit of reading and copying.
constexpr size_t kChunk = 256 * 1024;

// One file to compress. compress_file() fills in the header's method, sizes and
// CRC and either data or spill_file (or from_source); then the writer owns it.
struct CompressJob {
  const NewItem* item = nullptr;
  MemberHeader header;
  bool spill = false;                    // a large file, compressed into a spill file instead of memory
  std::vector<uint8_t> data;             // the member's data, for a file kept in memory
  std::unique_ptr<WorkFile> spill_file;  // closed, while it waits to be copied in
  bool from_source = false;              // stored: the writer copies the source itself, checking its CRC again
  uint16_t data_crc = 0;                 // CRC-16 of the member's data as it must reach the archive
  MeterShare share;                      // the file's part of the update's progress
};

// The header of a new member as far as the source tells it (method and sizes of
// the data come from its job).
MemberHeader header_for(const NewItem& item, const Command& cmd);

// The status of a failed write: the disk is full, or the archive cannot be written.
Status write_failure(FsStatus st, const std::string& what);

// What a job asks of the queue when the update runs on `threads` threads: a file in
// memory its input, its output and an encoder's tables; a large file the parallel
// encoder's buffers and tables, and a spill file. Its work is its size.
JobNeed job_need(const CompressJob& job, CodecChoice codec, unsigned threads);

// Compresses one file on the calling thread (and, for a large file, on `threads`
// threads of its encoder). Whenever compression would not make the member smaller it
// is stored. A file kept in memory is decoded again before it counts as done; a
// large one is decoded as its stream is made. Fails with kErrCancelled once `halt`
// is set, and with the file's name when it cannot be read or changes size while it
// is read. The JobEnd's held_nbytes is the memory the result keeps.
JobEnd compress_file(FileSystem& fs, const Command& cmd, unsigned threads, CompressJob& job,
                     const std::atomic<bool>& halt);

}  // namespace zubo
