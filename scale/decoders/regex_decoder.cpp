// A user's pattern with named groups: value (required), unit, stable and kind. The first
// match anywhere in the frame counts; anchor the pattern to ask for the whole frame.
#include <regex>
#include <string>

#include "scale/decoders/decoders.h"
#include "scale/decoders/frame_text.h"
#include "scale/decoders/named_groups.h"
#include "scale/weight_text.h"

namespace scale {

namespace {

class RegexDecoder final : public Decoder {
 public:
  explicit RegexDecoder(std::string_view pattern) {
    NamedGroupPattern translated = TranslateNamedGroupsOf(pattern);
    try {
      regex_.assign(translated.pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& error) {
      throw FormatError("the pattern /" + std::string(pattern) +
                        "/ does not compile: " + error.what());
    }
    // Counted apart from the compiler: a construct the two count differently would make
    // the names point at the wrong groups.
    if (regex_.mark_count() != translated.captures) {
      throw FormatError("the pattern /" + std::string(pattern) +
                        "/ has groups whose numbers cannot be told");
    }
    const std::optional<std::size_t> value = translated.Group("value");
    if (!value) {
      throw FormatError("the pattern /" + std::string(pattern) + "/ has no (?<value>...) group");
    }
    value_ = *value;
    unit_ = translated.Group("unit");
    stable_ = translated.Group("stable");
    kind_ = translated.Group("kind");
  }

  std::string_view Name() const override { return "regex"; }

  std::optional<Decoded> Decode(std::string_view frame) const override {
    std::cmatch match;
    try {
      if (!std::regex_search(frame.data(), frame.data() + frame.size(), match, regex_)) {
        return std::nullopt;
      }
    } catch (const std::regex_error&) {
      return std::nullopt;  // a frame too hard for the pattern is no frame of it
    }
    Decoded decoded;
    if (!ReadWeight(TrimFrame(Text(match, value_)), decoded)) return std::nullopt;
    decoded.status = Status::ok;
    if (unit_) decoded.unit = TrimFrame(Text(match, *unit_));
    if (stable_) decoded.stable = !Text(match, *stable_).empty();
    if (kind_) {
      const std::string_view kind = Text(match, *kind_);
      if (!kind.empty()) decoded.kind = KindLetter(kind.front()).value_or(Kind::unknown);
    }
    return decoded;
  }

 private:
  static NamedGroupPattern TranslateNamedGroupsOf(std::string_view pattern) {
    try {
      return TranslateNamedGroups(pattern);
    } catch (const FormatError& error) {
      throw FormatError("the pattern /" + std::string(pattern) + "/: " + error.what());
    }
  }

  // What a group matched; empty when it took no part in the match.
  static std::string_view Text(const std::cmatch& match, std::size_t group) {
    if (!match[group].matched) return {};
    return std::string_view(match[group].first, match[group].second - match[group].first);
  }

  std::regex regex_;
  std::size_t value_ = 0;
  std::optional<std::size_t> unit_;
  std::optional<std::size_t> stable_;
  std::optional<std::size_t> kind_;
};

}  // namespace

std::unique_ptr<Decoder> MakeRegexDecoder(std::string_view pattern) {
  return std::make_unique<RegexDecoder>(pattern);
}

}  // namespace scale
