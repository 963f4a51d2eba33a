#include "hub/records/record_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sodium.h>

namespace hub::records {
namespace {

void StartSodium() {
  if (sodium_init() < 0) throw RecordsError("records: libsodium cannot start");
}

std::string Directory(const std::string& database) {
  const auto parent = std::filesystem::path(database).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// Writes Bytes to a new file Path of Mode; false when it is there already.
bool WriteNew(const std::string& path, const std::string& bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw RecordsError(path + ": " + std::strerror(errno));
  }
  ::fchmod(fd, mode);  // whatever the umask left
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                       ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    throw RecordsError(path + ": " + std::strerror(error));
  }
  return true;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RecordsError(path + ": " + std::strerror(errno));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::string SecretKeyPath(const std::string& database) {
  return Directory(database) + "/records.key";
}
std::string PublicKeyPath(const std::string& database) {
  return Directory(database) + "/records.pub";
}

std::optional<PublicKey> PublicKeyFromHex(const std::string& hex) {
  const auto bytes = FromHex(hex);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  PublicKey key;
  std::memcpy(key.data(), bytes->data(), 32);
  return key;
}

PublicKey ReadPublicKey(const std::string& database) {
  const std::string path = PublicKeyPath(database);
  std::string text = ReadAll(path);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  const auto key = PublicKeyFromHex(text);
  if (!key) throw RecordsError(path + ": not a public key (64 hex digits)");
  return *key;
}

RecordKey RecordKey::Made() {
  StartSodium();
  RecordKey key;
  crypto_sign_keypair(key.public_.data(), key.secret_.data());
  return key;
}

RecordKey RecordKey::BesideDatabase(const std::string& database) {
  StartSodium();
  // The first start outside the service manager (which makes the state directory) makes
  // the database's folder, readable by the hub's account only.
  if (const auto parent = std::filesystem::path(database).parent_path();
      !parent.empty() && !std::filesystem::exists(parent)) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) throw RecordsError(parent.string() + ": cannot be made: " + error.message());
    std::filesystem::permissions(parent, std::filesystem::perms::owner_all, error);
  }
  const std::string secret_path = SecretKeyPath(database);
  const std::string public_path = PublicKeyPath(database);
  RecordKey key;
  if (!std::filesystem::exists(secret_path)) {
    if (std::filesystem::exists(public_path))
      throw RecordsError(secret_path + ": missing, while " + public_path +
                         " is there: the records' key is lost");
    key = Made();
    const std::string secret(reinterpret_cast<const char*>(key.secret_.data()), key.secret_.size());
    if (WriteNew(secret_path, secret, 0600)) {
      WriteNew(public_path, Hex(key.public_) + "\n", 0644);
      return key;
    }
  }
  struct stat status {};
  if (::stat(secret_path.c_str(), &status) == 0 && (status.st_mode & 077))
    throw RecordsError(secret_path + ": others than its owner may read it: make it mode 0600");
  const std::string secret = ReadAll(secret_path);
  if (secret.size() != key.secret_.size())
    throw RecordsError(secret_path + ": not a key made by the hub");
  std::memcpy(key.secret_.data(), secret.data(), secret.size());
  crypto_sign_ed25519_sk_to_pk(key.public_.data(), key.secret_.data());
  if (std::filesystem::exists(public_path) && ReadPublicKey(database) != key.public_)
    throw RecordsError(public_path + ": not the public key of " + secret_path);
  if (!std::filesystem::exists(public_path)) WriteNew(public_path, Hex(key.public_) + "\n", 0644);
  return key;
}

Signature RecordKey::Sign(const Digest& hash) const {
  Signature signature;
  crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), secret_.data());
  return signature;
}

Digest Sha256(const std::string& bytes) {
  Digest digest;
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return digest;
}

bool SignatureHolds(const PublicKey& key, const Digest& hash, const Signature& signature) {
  return crypto_sign_verify_detached(signature.data(), hash.data(), hash.size(), key.data()) == 0;
}

}  // namespace hub::records
