#pragma once
// Recorder blocks of many shapes played, sought and clipped through the
// engine's recorder source, each picture's and sound frame's time held
// against the time the fixture recorded it at. The shape table's test and
// its bench line both run it, so a timing change can be compared row by row.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testing/recorder/recorderdisk.h"

namespace vyxplay {
class MediaSource;
}

namespace vyx::testing::shapes {

// One way of reading the block: what it gave against what was recorded.
struct Figures {
  size_t pictures = 0;     // pictures given
  size_t picturesOff = 0;  // more than 100 ms off their recorded time
  int64_t worstMs = 0;     // the furthest off
  size_t soundDue = 0;     // sound frames of the seconds read
  size_t soundOutside = 0; // given outside their own second (or more than a frame past it)
  size_t soundLeftOut = 0; // due and never given
  size_t soundTwice = 0;   // given more than once
  bool failed = false;     // the block, a seek or a clip could not be read or made
  void Add(const Figures& o);
  size_t SoundOff() const { return soundOutside + soundLeftOut + soundTwice; }
};

struct Result {
  Figures play, seek, clip;
  // Played by the engine at normal speed on a test clock, with a sound
  // device that plays in time: pictures by when they were shown, sound by
  // what was heard (units paired with the recording's in order).
  Figures engine;
};

// A shape: the block's spec (its pictures are numbered by the run, its start
// disk time is set by it) and whether seeks and clips are run.
struct Shape {
  std::string what;
  recorder::BlockSpec spec;
  bool seekAndClip = true;
  // Also played through the engine (blocks of a few seconds' length: each
  // picture is a step of the test clock).
  bool engine = false;
  // A clip of a few seconds holds too few entries to tell the block's rate
  // or where a pause fell: its pictures are not held to 100 ms.
  bool clipTellsTiming = true;
  // The block on its own is stored byte for byte as one of another sound
  // layout, and read as that: its sound is shown, not held (its pictures are).
  bool soundLayoutCannotTell = false;
};

// Writes the block into `dir` and reads it: play from the start; seeks to
// key pictures and between them, each read on for a few seconds; clips of
// a few seconds from a key picture's second and from a second between.
Result Run(const std::string& dir, const Shape& shape);

// Plays `source` at normal speed through the engine on a test clock, with a
// sound device that plays in time: its pictures, numbered (numbered::Units)
// in the order given, by when they were shown against `pictureMs` (by
// number), and the sound heard, paired in order with `soundMs`, each
// unit's recorded time in the source's media time.
Figures PlayThroughEngine(std::unique_ptr<vyxplay::MediaSource> source, const std::vector<int64_t>& pictureMs,
                          const std::vector<int64_t>& soundMs);

// The shapes the table holds; `seconds` is the length of the blocks whose
// shape allows a short one.
std::vector<Shape> Table();
// The shapes of 300 s an issue measured pictures on (an entry at each key
// picture, info record 25 a second).
std::vector<Shape> LongRateAndPauseShapes();

}  // namespace vyx::testing::shapes
