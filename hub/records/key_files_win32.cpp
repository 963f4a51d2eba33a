/*
 * Builds one access list, for the process's account, SYSTEM and Administrators, and puts it on the
 * key folder and on secret files. OthersMayRead goes the other way and looks through a file's list
 * for a reader beyond these and the file's owner. ProcessUser supplies the account's SID to both.
 * Paths come in as UTF-8 and go to Windows as UTF-16.
 */
#include "hub/records/key_files.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "hub/records/record_key.h"
#include "hub/win32_text.h"

namespace hub::records {
namespace {

// Gives back what Windows allocated for the caller to LocalFree: the SID strings and security
// descriptors below.
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
template <class T>
using LocalPointer = std::unique_ptr<T, LocalFreer>;

// The account that runs the hub: the user on a console, LocalSystem as a service.
class ProcessUser {
 public:
  ProcessUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
      throw RecordsError("records: this process's account is not known: " +
                         SystemMessage(GetLastError()));
    DWORD size = 0;
    // Asked with no buffer, the call fails but sets size to what the answer needs; the second call
    // fills it.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer_.resize(size);
    const bool known = GetTokenInformation(token, TokenUser, buffer_.data(), size, &size);
    // Taken before CloseHandle, which could replace it.
    const DWORD error = GetLastError();
    CloseHandle(token);
    if (!known)
      throw RecordsError("records: this process's account is not known: " + SystemMessage(error));
  }
  // Points into buffer_, so it must not be used after this object is gone.
  PSID Sid() const { return reinterpret_cast<const TOKEN_USER*>(buffer_.data())->User.Sid; }

 private:
  std::vector<unsigned char> buffer_;
};

std::wstring SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return L"?";
  // Frees text on leaving, after the returned wstring has copied it.
  const LocalPointer<wchar_t> kept(text);
  return text;
}

// Full control for the hub's account, SYSTEM and Administrators, and for no one else: the
// entries above (a user's profile, ProgramData) are not inherited. Inherit: passed on to
// what a folder holds.
LocalPointer<void> PrivateDescriptor(bool inherit) {
  const std::wstring flags = inherit ? L"OICI" : L"";
  // P cuts off inheritance from above, OICI hands an entry on to files and subfolders, FA is full
  // file access. With LocalSystem as the account, the first entry is (A;OICI;FA;;;S-1-5-18) for a
  // folder and (A;;FA;;;S-1-5-18) for a file.
  const std::wstring sddl = L"D:P(A;" + flags + L";FA;;;" + SidText(ProcessUser().Sid()) +
                            L")(A;" + flags + L";FA;;;SY)(A;" + flags + L";FA;;;BA)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    throw RecordsError("records: no access list for the key: " + SystemMessage(GetLastError()));
  return LocalPointer<void>(descriptor);
}

// An account's name as Windows shows it (DOMAIN\name), else its SID.
std::string AccountName(PSID sid) {
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use))
    return Narrow(SidText(sid));
  // Some accounts, such as Everyone, have no domain; the name then stands without a backslash.
  return Narrow(domain_size ? std::wstring(domain) + L"\\" + name : std::wstring(name));
}

}  // namespace

std::filesystem::path FilePath(const std::string& utf8) { return Widen(utf8); }

void MakePrivateFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw RecordsError(folder.string() + ": cannot be made: " + error.message());
  const LocalPointer<void> descriptor = PrivateDescriptor(true);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // dacl points into descriptor, which must live until the list is set.
  GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted);
  std::wstring name = folder.wstring();
  // Reaches a folder that was there before as well, since create_directories does not fail on one.
  if (const DWORD result = SetNamedSecurityInfoW(
          name.data(), SE_FILE_OBJECT,
          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
          nullptr);
      result != ERROR_SUCCESS)
    throw RecordsError(folder.string() + ": cannot be kept to this account: " + SystemMessage(result));
}

bool WriteNewFile(const std::string& path, const std::string& bytes, bool secret) {
  // A null descriptor leaves a public file to the list its folder passes on. A secret file gets
  // its own list at creation, so that it never exists with a wider one.
  const LocalPointer<void> descriptor = secret ? PrivateDescriptor(false) : nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  const std::wstring name = FilePath(path).wstring();
  // CREATE_NEW fails on an existing file, which becomes false and not an error; share mode 0 keeps
  // others from opening the file until it is closed.
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
    throw RecordsError(path + ": " + SystemMessage(error));
  }
  DWORD written = 0;
  const bool done = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size() && FlushFileBuffers(file);
  const DWORD error = GetLastError();
  CloseHandle(file);
  // A part-written file left behind would make the next try return false.
  if (!done) {
    DeleteFileW(name.c_str());
    throw RecordsError(path + ": " + SystemMessage(error));
  }
  return true;
}

std::string OthersMayRead(const std::string& path) {
  const std::wstring name = FilePath(path).wstring();
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (const DWORD result = GetNamedSecurityInfoW(
          name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
          &owner, nullptr, &dacl, nullptr, &descriptor);
      result != ERROR_SUCCESS)
    throw RecordsError(path + ": who may read it cannot be told: " + SystemMessage(result));
  const LocalPointer<void> kept(descriptor);
  const std::string remedy = ": let only its owner, SYSTEM and Administrators read it";
  // A null list grants everyone full access, unlike an empty one, which grants none.
  if (!dacl) return "everyone may read it (it has no access list)" + remedy;
  const ProcessUser user;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // Deny entries are not weighed, so an allowed account is named even where a deny entry stops
    // it. Inherit-only entries apply to what a folder holds, not to the object itself.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
      continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (!(allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED)))
      continue;
    // SidStart is the first four bytes of the SID, which runs on past the struct's end.
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((owner && EqualSid(sid, owner)) || EqualSid(sid, user.Sid()) ||
        IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
      continue;
    // The first such account is enough for a warning; later ones are not listed.
    return AccountName(sid) + " may read it" + remedy;
  }
  return {};
}

}  // namespace hub::records
