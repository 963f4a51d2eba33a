#include "hub/service/rotating_log.h"

namespace hub {

RotatingLog::RotatingLog(std::filesystem::path folder, std::string name, std::uintmax_t limit,
                         int kept)
    : folder_(std::move(folder)), name_(std::move(name)), limit_(limit), kept_(kept) {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  size_ = std::filesystem::file_size(File(0), error);
  if (error) size_ = 0;
  out_.open(File(0), std::ios::binary | std::ios::app);
}

std::filesystem::path RotatingLog::File(int generation) const {
  return folder_ /
         (generation == 0 ? name_ + ".log" : name_ + "." + std::to_string(generation) + ".log");
}

void RotatingLog::Write(std::string_view line) {
  if (size_ > 0 && size_ + line.size() + 2 > limit_) Rotate();
  if (!out_.is_open()) return;
  out_ << line << "\r\n";
  out_.flush();
  size_ += line.size() + 2;
}

void RotatingLog::Rotate() {
  out_.close();
  std::error_code error;
  std::filesystem::remove(File(kept_), error);
  for (int generation = kept_ - 1; generation >= 0; --generation)
    std::filesystem::rename(File(generation), File(generation + 1), error);
  size_ = 0;
  out_.clear();
  out_.open(File(0), std::ios::binary | std::ios::trunc);
}

}  // namespace hub
