#pragma once
// Files written on the loop, synced to the disk by a thread of their own, so that the loop
// never waits for the disk.
//
// A file written since its last sync is synced at most once a second: a round of syncs
// starts as soon as a file is written after a quiet second, and while writes go on, one
// second after the start of the round before. A file handed back is synced (when written
// since) and closed at once, on the syncer's thread: the syncer alone closes the files it
// holds, so it never syncs a descriptor that was closed, or whose number went to another
// file. Destroying the syncer syncs everything written and closes every file it holds.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace hub::serve {

class FileSyncer {
 public:
  // Syncs what was written through a descriptor: empty once done, or the reason it failed.
  using Sync = std::function<std::string(int descriptor)>;
  // Told on the syncer's thread when a sync fails: the file's owner, the path of what was
  // not synced (the file, or its directory), the reason.
  using Failure = std::function<void(const std::string& owner, const std::string& path,
                                     const std::string& reason)>;
  struct File;

  FileSyncer(Sync sync, Failure failure);
  ~FileSyncer();
  FileSyncer(const FileSyncer&) = delete;
  FileSyncer& operator=(const FileSyncer&) = delete;

  // Takes Stream, open and written through by the caller's thread, into the syncer's care.
  // A Directory that is not empty is synced after the file's first sync (the file is new
  // in it). The answer stands for the file until it is handed back with Close.
  File* Add(std::FILE* stream, std::string owner, std::string path, std::string directory);
  // What was written through the file is flushed to the system: sync it.
  void Written(File* file);
  // The caller is done with the file: the syncer syncs what was written and closes it.
  void Close(File* file);

 private:
  void Run();

  const Sync sync_;
  const Failure failure_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::list<File> files_;  // all that follows, under mutex_
  bool written_ = false;   // some file was written since the last full round began
  int closing_ = 0;        // files handed back and not yet closed
  bool stopping_ = false;
  std::chrono::steady_clock::time_point next_round_;
  std::thread thread_;  // last: it starts once everything above is made
};

}  // namespace hub::serve
