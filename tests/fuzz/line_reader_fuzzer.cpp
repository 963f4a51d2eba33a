// Line assembly fed arbitrary byte streams, against a plain reading of its rules: the same
// lines, the same end (a user's disconnect, silence or a hang-up), every byte taken only
// once the port said it was there, and no line longer than 100 characters.
//
// Input: byte 0 is the yield on which the user disconnects (0: never), byte 1 says how the
// device ends once its bytes run out (odd: it hangs up, even: it falls silent); the rest is
// what the device sends.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm.h"
#include "line_reader.h"
#include "sysutils.h"

namespace {

constexpr char kCarriageReturn = 13;
// The error number of a line that has hung up.
constexpr int32_t kHungUp = EIO;

int SleepCalls = 0;

// Plays back the input. A read of more than is waiting would block a real port for ever.
class PlaybackDevice : public IODevice {
 public:
  PlaybackDevice(const uint8_t* Data, size_t Size, bool HangsUp)
      : FData(Data), FSize(Size), FHangsUp(HangsUp) {}

  int32_t Read(void* Buffer, int32_t Count) override {
    if (Count < 0 || static_cast<size_t>(Count) > FSize - FTaken) std::abort();
    std::memcpy(Buffer, FData + FTaken, static_cast<size_t>(Count));
    FTaken += static_cast<size_t>(Count);
    return Count;
  }
  int32_t InputCount() override {
    if (FTaken == FSize && FHangsUp) throw IODeviceException(kHungUp);
    return static_cast<int32_t>(FSize - FTaken);
  }
  // The line reader only waits and reads.
  int32_t Write(const void*, int32_t) override { std::abort(); }
  void Open() override { std::abort(); }
  void Close() override { std::abort(); }
  int32_t WaitForAny(int32_t) override { std::abort(); }
  void SetParams(const DeviceParams&) override { std::abort(); }

  size_t Taken() const { return FTaken; }

 private:
  const uint8_t* FData;
  size_t FSize;
  bool FHangsUp;
  size_t FTaken = 0;
};

enum class End { Disconnected, Silent, HungUp };

struct Outcome {
  std::vector<std::string> Lines;  // each line handed back, the last one cut short included
  End HowItEnded = End::Silent;
  size_t Taken = 0;
  int Yields = 0;
};

// The rules read plainly: characters other than CR are kept and each lets the message
// queue run; a CR ends the line and the byte after it goes unseen; a line with no
// character at all still lets the queue run once; the 101st character empties the line.
Outcome Expected(const uint8_t* Data, size_t Size, int StopAtYield, bool HangsUp) {
  Outcome Out;
  const End Failure = HangsUp ? End::HungUp : End::Silent;
  std::string Line;
  bool Yielded = false;
  size_t At = 0;
  auto Yield = [&] {
    Yielded = true;
    return ++Out.Yields != StopAtYield;
  };
  for (;;) {
    if (At == Size) {
      Out.HowItEnded = Failure;
      break;
    }
    const char Byte = static_cast<char>(Data[At++]);
    if (Byte == kCarriageReturn) {
      if (At == Size) {
        Out.HowItEnded = Failure;
        break;
      }
      ++At;
      Out.Lines.push_back(Line);
      const bool Goes = Yielded || Yield();
      Line.clear();
      Yielded = false;
      if (!Goes) {
        Out.HowItEnded = End::Disconnected;
        break;
      }
      continue;
    }
    Line += Byte;
    if (Line.size() > 100) Line.clear();
    if (!Yield()) {
      Out.Lines.push_back(Line);
      Out.HowItEnded = End::Disconnected;
      break;
    }
  }
  Out.Taken = At;
  return Out;
}

// The window's loop: lines until the user disconnects or the device fails.
Outcome Actual(const uint8_t* Data, size_t Size, int StopAtYield, bool HangsUp) {
  Outcome Out;
  PlaybackDevice Device(Data, Size, HangsUp);
  auto Yield = [&] { return ++Out.Yields != StopAtYield; };
  try {
    for (;;) {
      std::string Line;
      const bool Whole = ReadIndicatorLine(Device, Line, Yield);
      Out.Lines.push_back(Line);
      if (!Whole) {
        Out.HowItEnded = End::Disconnected;
        break;
      }
    }
  } catch (const IODeviceException& E) {
    if (E.ErrorCode == kHungUp) Out.HowItEnded = End::HungUp;
    else if (E.ErrorCode == kWaitForTimedOut) Out.HowItEnded = End::Silent;
    else std::abort();
  }
  Out.Taken = Device.Taken();
  return Out;
}

// One code point per byte, each well formed: what the label is given.
bool IsOneCharacterPerByte(const std::string& Ansi) {
  const std::string Utf8 = AnsiToUtf8(Ansi);
  size_t Characters = 0;
  for (size_t At = 0; At < Utf8.size(); ++Characters) {
    const auto Lead = static_cast<unsigned char>(Utf8[At]);
    const size_t Length = Lead < 0x80 ? 1 : (Lead >> 5) == 0x6 ? 2 : (Lead >> 4) == 0xE ? 3 : 0;
    if (Length == 0 || At + Length > Utf8.size()) return false;
    for (size_t Next = 1; Next < Length; ++Next)
      if ((static_cast<unsigned char>(Utf8[At + Next]) & 0xC0) != 0x80) return false;
    At += Length;
  }
  return Characters == Ansi.size();
}

}  // namespace

// The pauses of WaitFor cost nothing here: they are counted, not slept.
void Sleep(DWORD Milliseconds) {
  if (Milliseconds != 1) std::abort();  // the reader waits with 1 ms pauses
  ++SleepCalls;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const int StopAtYield = Data[0];
  const bool HangsUp = Data[1] & 1;
  Data += 2;
  Size -= 2;

  SleepCalls = 0;
  const Outcome Got = Actual(Data, Size, StopAtYield, HangsUp);
  const Outcome Want = Expected(Data, Size, StopAtYield, HangsUp);
  if (Got.Lines != Want.Lines || Got.HowItEnded != Want.HowItEnded || Got.Taken != Want.Taken ||
      Got.Yields != Want.Yields)
    std::abort();
  for (const std::string& Line : Got.Lines)
    if (Line.size() > kLongestLine || !IsOneCharacterPerByte(Line)) std::abort();
  // Silence is noticed after 100 checks a pause apart; a hang-up at the first check.
  if (SleepCalls != (Got.HowItEnded == End::Silent ? 100 : 0)) std::abort();
  return 0;
}
