/*
 * Keeps the Ed25519 key pair that signs record hashes, in two files in the database's folder.
 * BesideDatabase either makes the pair and writes both files, or reads the secret key, derives the
 * public key from it and compares that with the public file. ReadPublicKey needs the public file
 * alone, so signatures can be checked with SignatureHolds without the secret. Problems with the
 * files are thrown as RecordsError.
 */
#include "hub/records/record_key.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sodium.h>

#include "hub/records/key_files.h"

namespace hub::records {
namespace {

// sodium_init may be called again: it returns 1 when the library is already started, so only a
// negative result is a failure.
void StartSodium() {
  if (sodium_init() < 0) throw RecordsError("records: libsodium cannot start");
}

// A bare file name has no parent and gives ".", while "state/hub.db" gives "state". The file name
// plays no part, so two databases in one folder share one key pair.
std::string Directory(const std::string& database) {
  const auto parent = FilePath(database).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// Binary mode matters because the secret key is raw bytes, which text mode on Windows could
// change.
std::string ReadAll(const std::string& path) {
  std::ifstream in(FilePath(path), std::ios::binary);
  if (!in) throw RecordsError(path + ": " + std::strerror(errno));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The system's own separator: C:\ProgramData\Indicator\records.key on Windows.
constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

std::string SecretKeyPath(const std::string& database) {
  return Directory(database) + kSeparator + "records.key";
}
std::string PublicKeyPath(const std::string& database) {
  return Directory(database) + kSeparator + "records.pub";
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
  // BesideDatabase ends the file with a newline, which has to go before the hex is decoded.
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
  if (const auto parent = FilePath(database).parent_path();
      !parent.empty() && !std::filesystem::exists(parent))
    MakePrivateFolder(parent);
  const std::string secret_path = SecretKeyPath(database);
  const std::string public_path = PublicKeyPath(database);
  RecordKey key;
  if (!std::filesystem::exists(FilePath(secret_path))) {
    // A new key here would not match the signatures already made with the lost one, so the start
    // is refused.
    if (std::filesystem::exists(FilePath(public_path)))
      throw RecordsError(secret_path + ": missing, while " + public_path +
                         " is there: the records' key is lost");
    key = Made();
    const std::string secret(reinterpret_cast<const char*>(key.secret_.data()), key.secret_.size());
    // The secret goes first: a stop between the two writes leaves a secret without a public file,
    // which the next start repairs below, while the reverse would be taken for a lost key. A false
    // result falls through to reading the file on disk, and the pair just made is dropped.
    if (WriteNewFile(secret_path, secret, true)) {
      WriteNewFile(public_path, Hex(key.public_) + "\n", false);
      return key;
    }
  }
  if (const std::string others = OthersMayRead(secret_path); !others.empty())
    throw RecordsError(secret_path + ": " + others);
  const std::string secret = ReadAll(secret_path);
  if (secret.size() != key.secret_.size())
    throw RecordsError(secret_path + ": not a key made by the hub");
  std::memcpy(key.secret_.data(), secret.data(), secret.size());
  crypto_sign_ed25519_sk_to_pk(key.public_.data(), key.secret_.data());
  const bool public_there = std::filesystem::exists(FilePath(public_path));
  if (public_there && ReadPublicKey(database) != key.public_)
    throw RecordsError(public_path + ": not the public key of " + secret_path);
  if (!public_there) WriteNewFile(public_path, Hex(key.public_) + "\n", false);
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

// This ties the key to the hash alone: the caller must still compare the hash with the one HashOf
// gives for the record.
bool SignatureHolds(const PublicKey& key, const Digest& hash, const Signature& signature) {
  return crypto_sign_verify_detached(signature.data(), hash.data(), hash.size(), key.data()) == 0;
}

}  // namespace hub::records
