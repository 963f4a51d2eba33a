#include "hub/serve/file_syncer.h"

#include <vector>

#include "hub/serve/disk_sync.h"

namespace hub::serve {

using Clock = std::chrono::steady_clock;
constexpr auto kRoundEvery = std::chrono::seconds(1);

struct FileSyncer::File {
  // Set before the file is listed, then only read.
  std::FILE* stream;
  int descriptor;
  std::string owner, path;
  // Under the syncer's mutex.
  std::string directory;  // to sync once the file's first sync is done
  bool written = false;
  bool closing = false;
};

FileSyncer::FileSyncer(Sync sync, Failure failure)
    : sync_(std::move(sync)), failure_(std::move(failure)), thread_([this] { Run(); }) {}

FileSyncer::~FileSyncer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  for (File& file : files_) std::fclose(file.stream);  // none was handed back; all synced
}

FileSyncer::File* FileSyncer::Add(std::FILE* stream, std::string owner, std::string path,
                                  std::string directory) {
  const int descriptor = DescriptorOf(stream);
  std::lock_guard lock(mutex_);
  return &files_.emplace_back(
      File{stream, descriptor, std::move(owner), std::move(path), std::move(directory)});
}

void FileSyncer::Written(File* file) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    file->written = true;
    wake = !written_;
    written_ = true;
  }
  if (wake) wake_.notify_one();
}

void FileSyncer::Close(File* file) {
  {
    std::lock_guard lock(mutex_);
    file->closing = true;
    ++closing_;
  }
  wake_.notify_one();
}

void FileSyncer::Run() {
  NameThisThread("file-sync");
  struct Work {
    std::FILE* close;  // or null
    int descriptor;
    bool sync;
    std::string owner, path, directory;
  };
  std::vector<Work> work;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!stopping_ && closing_ == 0) {
      if (!written_) {
        wake_.wait(lock);
        continue;
      }
      if (Clock::now() < next_round_) {
        wake_.wait_until(lock, next_round_);
        continue;
      }
    }
    // Files handed back go at once; written ones when their second is up, or at the end.
    const auto now = Clock::now();
    const bool full = stopping_ || now >= next_round_;
    if (full) {
      next_round_ = now + kRoundEvery;
      written_ = false;
    }
    work.clear();
    for (auto file = files_.begin(); file != files_.end();) {
      const bool sync = file->written && (full || file->closing);
      if (sync || file->closing) {
        work.push_back({file->closing ? file->stream : nullptr, file->descriptor, sync, file->owner,
                        file->path, sync ? file->directory : std::string()});
        if (sync) file->written = false, file->directory.clear();
      }
      if (file->closing) {
        --closing_;
        file = files_.erase(file);
      } else {
        ++file;
      }
    }
    const bool last = stopping_;
    lock.unlock();
    for (const Work& job : work) {
      if (job.sync) {
        std::string reason = sync_(job.descriptor);
        if (!reason.empty()) {
          failure_(job.owner, job.path, reason);
        } else if (!job.directory.empty()) {
          reason = SyncDirectoryToDisk(job.directory);
          if (!reason.empty()) failure_(job.owner, job.directory, reason);
        }
      }
      if (job.close) std::fclose(job.close);
    }
    lock.lock();
    if (last && !written_ && closing_ == 0) return;
  }
}

}  // namespace hub::serve
