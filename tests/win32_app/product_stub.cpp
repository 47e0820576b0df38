// Stands in for the product's executable: a real Windows program whose only content of
// interest is its version resource and the release text below.
#include <windows.h>

extern "C" const char kRelease[] = "Tobrin's Quillet stand-in, release " QUILLET_STUB_VERSION;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return kRelease[0] == 'T' ? 0 : 1;
}
