#pragma once
// The hub's signing key: an Ed25519 key pair made at the first start, beside the database.
// DIR/records.key holds the secret key (for the hub's account alone, see key_files.h; never
// printed or logged), DIR/records.pub the public key as hex, for whoever checks the records.

#include <array>
#include <stdexcept>
#include <string>

#include "hub/records/record.h"

namespace hub::records {

// A problem with the records' files: one line naming the file and what is wrong.
class RecordsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using PublicKey = std::array<unsigned char, 32>;

class RecordKey {
 public:
  // Reads the key pair beside Database, making it when neither file is there. Throws
  // RecordsError.
  static RecordKey BesideDatabase(const std::string& database);
  // A new key pair kept in memory only.
  static RecordKey Made();

  const PublicKey& Public() const { return public_; }
  Signature Sign(const Digest& hash) const;

 private:
  RecordKey() = default;
  PublicKey public_{};
  std::array<unsigned char, 64> secret_{};
};

// The files' paths beside Database.
std::string SecretKeyPath(const std::string& database);
std::string PublicKeyPath(const std::string& database);
// The public key in DIR/records.pub. Throws RecordsError.
PublicKey ReadPublicKey(const std::string& database);
// Nothing when Hex is not 64 hex digits.
std::optional<PublicKey> PublicKeyFromHex(const std::string& hex);

Digest Sha256(const std::string& bytes);
bool SignatureHolds(const PublicKey& key, const Digest& hash, const Signature& signature);

}  // namespace hub::records
