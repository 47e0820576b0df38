/*
 * Asks the process token for its user and owner SIDs and returns them with the buffers that hold
 * them.
 */
#include "platform/token_sids_win32.h"

#include "platform/quillet_error.h"

namespace quillet {

namespace {

// The first call only learns the size needed. On failure this closes the caller's token, saving
// the error code first because CloseHandle may replace it.
std::vector<BYTE> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD size = 0;
  GetTokenInformation(token, what, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token, what, buffer.data(), size, &size)) {
    const DWORD error = GetLastError();
    CloseHandle(token);
    ThrowWindowsError("Cannot learn who runs the updater", "", error);
  }
  return buffer;
}

}  // namespace

TokenSids CurrentTokenSids() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    ThrowWindowsError("Cannot learn who runs the updater", "", GetLastError());
  }
  TokenSids sids;
  sids.user_buffer = TokenInformation(token, TokenUser);
  sids.owner_buffer = TokenInformation(token, TokenOwner);
  CloseHandle(token);
  // Both pointers lead into the buffers, so they hold only while those are neither resized nor
  // freed.
  sids.user = reinterpret_cast<TOKEN_USER*>(sids.user_buffer.data())->User.Sid;
  sids.owner = reinterpret_cast<TOKEN_OWNER*>(sids.owner_buffer.data())->Owner;
  return sids;
}

}  // namespace quillet
