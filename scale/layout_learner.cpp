#include "scale/layout_learner.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "scale/decoder.h"
#include "scale/shown_bytes.h"
#include "scale/framing_learner.h"
#include "scale/layout_parser.h"
#include "scale/layout_toml_writer.h"

namespace scale {

namespace {

using Words = std::set<std::string>;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool InNumber(char c) { return IsDigit(c) || c == ' ' || c == '.' || c == '+' || c == '-'; }
bool IsText(char c) { return c >= 0x20 && c < 0x7F; }

std::string Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Words that name the kind of weight on indicators of many makes.
std::optional<Meaning> KindWord(const std::string& word) {
  static const std::map<std::string, Meaning> kKinds = {
      {"G", Meaning::gross},     {"GS", Meaning::gross},    {"GR", Meaning::gross},
      {"gr", Meaning::gross},    {"B", Meaning::gross},     {"BR", Meaning::gross},
      {"GROSS", Meaning::gross}, {"Gross", Meaning::gross}, {"N", Meaning::net},
      {"NT", Meaning::net},      {"nt", Meaning::net},      {"NET", Meaning::net},
      {"Net", Meaning::net},     {"T", Meaning::tare},      {"TR", Meaning::tare},
      {"PT", Meaning::tare},     {"TARE", Meaning::tare},   {"Tare", Meaning::tare}};
  const auto kind = kKinds.find(word);
  if (kind == kKinds.end()) return std::nullopt;
  return kind->second;
}

// The units weighing devices send, as the hub reports them.
std::optional<std::string> UnitWord(const std::string& word) {
  static const std::map<std::string, std::string> kUnits = {
      {"kg", "kg"}, {"g", "g"},     {"mg", "mg"}, {"t", "t"},     {"lb", "lb"}, {"lbs", "lb"},
      {"oz", "oz"}, {"ozt", "ozt"}, {"ct", "ct"}, {"dwt", "dwt"}, {"gn", "gn"}};
  const auto unit = kUnits.find(Lower(word));
  if (unit == kUnits.end()) return std::nullopt;
  return unit->second;
}

struct Column {
  std::set<char> all;
  bool Varies() const { return all.size() > 1; }
  bool HasDigit() const { return std::any_of(all.begin(), all.end(), IsDigit); }
  bool Numeric() const { return std::all_of(all.begin(), all.end(), InNumber); }
  bool Blank() const { return all.size() == 1 && *all.begin() == ' '; }
  bool SignOnly() const {
    return std::all_of(all.begin(), all.end(),
                       [](char c) { return c == ' ' || c == '+' || c == '-'; }) &&
           (all.contains('+') || all.contains('-'));
  }
};

struct Frame {
  LearnStep step;
  std::string raw;   // as the hub's framing hands it
  std::string body;  // without start and end
};

class Learner {
 public:
  Learner(std::vector<Frame> frames, std::size_t length, std::optional<double> load,
          LearnedLayout& out)
      : frames_(std::move(frames)), columns_(length), load_(load), out_(out) {
    for (const Frame& frame : frames_) {
      for (std::size_t c = 0; c < length; ++c) columns_[c].all.insert(frame.body[c]);
      ++steps_[frame.step];
    }
  }

  std::vector<Field> Fields() {
    std::vector<Field> fields;
    if (!FindWeight(fields)) return {};
    std::vector<bool> taken(columns_.size(), false);
    for (const Field& field : fields) std::fill_n(taken.begin() + field.at, field.width, true);
    for (std::size_t c = 0; c < columns_.size();) {
      if (taken[c]) {
        ++c;
        continue;
      }
      std::size_t end = c + 1;
      const bool varies = columns_[c].Varies();
      if (varies) {
        while (end < columns_.size() && !taken[end] && columns_[end].Varies() &&
               Together(end - 1, end))
          ++end;
        fields.push_back(StatusField(c, end - c));
      } else {
        while (end < columns_.size() && !taken[end] && !columns_[end].Varies()) ++end;
        ConstantFields(c, end, fields);
      }
      c = end;
    }
    std::stable_sort(fields.begin(), fields.end(),
                     [](const Field& a, const Field& b) { return a.at < b.at; });
    SayWhatWasNotLearnt(fields);
    return fields;
  }

 private:
  bool Has(LearnStep step) const { return steps_.contains(step); }

  std::string Part(const Frame& frame, std::size_t at, std::size_t width) const {
    return frame.body.substr(at, width);
  }

  // Runs of columns that hold a number: digits, blanks, a point and signs. Blanks after
  // digits end one, as indicators align their weights to the right.
  bool FindWeight(std::vector<Field>& fields) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t from = kNone;
    for (std::size_t c = 0; c <= columns_.size(); ++c) {
      const bool ends = c == columns_.size() || !columns_[c].Numeric() ||
                        (from != kNone && columns_[c].Blank() && columns_[c - 1].HasDigit());
      if (ends && from != kNone) runs.emplace_back(from, c), from = kNone;
      if (c < columns_.size() && columns_[c].Numeric() && from == kNone) from = c;
    }
    const auto score = [&](std::pair<std::size_t, std::size_t> run) {
      int changing = 0, digits = 0;
      for (std::size_t c = run.first; c < run.second; ++c) {
        digits += columns_[c].HasDigit();
        changing += columns_[c].HasDigit() && columns_[c].Varies();
      }
      return std::pair(changing, digits);
    };
    std::optional<std::pair<std::size_t, std::size_t>> best;
    for (const auto& run : runs)
      if (score(run).second > 0 && (!best || score(run) > score(*best))) best = run;
    if (!best) {
      out_.not_learnt.push_back("no digits in the frames: no weight can be found");
      return false;
    }
    auto [first, end] = *best;
    while (end > first + 1 && columns_[end - 1].Blank()) --end;
    if (score(*best).first == 0)
      out_.not_learnt.push_back(
          "no digit changed between the steps: the weight is taken to be the longest number, "
          "columns " +
          std::to_string(first) + " to " + std::to_string(end - 1));
    if (columns_[first].SignOnly() && end - first > 1) {
      Field sign;
      sign.role = Field::Role::sign;
      sign.at = first++;
      sign.width = 1;
      sign.negative = "-";
      fields.push_back(sign);
      out_.found.push_back("column " + std::to_string(sign.at) + ": the sign");
      sign_found_ = true;
    }
    Field weight;
    weight.role = Field::Role::weight;
    weight.at = first;
    weight.width = end - first;
    bool point = false;
    for (std::size_t c = first; c < end; ++c) {
      point = point || columns_[c].all.contains('.');
      if (c > first) sign_found_ = sign_found_ || MinusIn(c);
    }
    sign_found_ = sign_found_ || MinusIn(first);
    std::string said =
        "columns " + std::to_string(first) + " to " + std::to_string(end - 1) + ": the weight";
    if (!point) {
      weight.decimals = Decimals(first, end);
      said += weight.decimals ? ", with " + std::to_string(*weight.decimals) +
                                    " decimals (from the load's weight)"
                              : ", sent without a point";
      if (!weight.decimals)
        out_.not_learnt.push_back(
            "the weight is sent without a decimal point: give the load's weight at the load "
            "step to learn its decimals; until then it is read as a whole number");
    }
    if (sign_found_ && fields.size() == 0) said += ", its sign among its columns";
    out_.found.push_back(said);
    fields.push_back(weight);
    return true;
  }

  bool MinusIn(std::size_t c) const { return columns_[c].all.contains('-'); }

  // The decimals that make the load step's digits the load's weight.
  std::optional<int> Decimals(std::size_t first, std::size_t end) const {
    if (!load_ || *load_ == 0) return std::nullopt;
    std::map<int, int> votes;
    for (const Frame& frame : frames_) {
      if (frame.step != LearnStep::still) continue;
      std::string digits;
      for (const char c : Part(frame, first, end - first))
        if (IsDigit(c)) digits += c;
      if (digits.empty() || digits.size() > 15) continue;
      const double whole = std::stod(digits);
      for (int decimals = 0; decimals <= 6; ++decimals)
        if (std::abs(whole / std::pow(10.0, decimals) - std::abs(*load_)) <
            0.5 / std::pow(10.0, decimals))
          ++votes[decimals];
    }
    if (votes.empty()) return std::nullopt;
    return std::max_element(votes.begin(), votes.end(),
                            [](auto a, auto b) { return a.second < b.second; })
        ->first;
  }

  // Whether two columns change together, as the letters of one status word do.
  bool Together(std::size_t a, std::size_t b) const {
    std::map<char, char> forward, backward;
    for (const Frame& frame : frames_) {
      const char x = frame.body[a], y = frame.body[b];
      if (forward.contains(x) && forward[x] != y) return false;
      if (backward.contains(y) && backward[y] != x) return false;
      forward[x] = y;
      backward[y] = x;
    }
    return true;
  }

  Field StatusField(std::size_t at, std::size_t width) {
    Words moving, still, negative;
    for (const Frame& frame : frames_) {
      const std::string word = Trim(Part(frame, at, width));
      (frame.step == LearnStep::moving     ? moving
       : frame.step == LearnStep::negative ? negative
                                           : still)
          .insert(word);
    }
    Field field;
    field.at = at;
    field.width = width;
    const std::string where =
        width == 1 ? "column " + std::to_string(at)
                   : "columns " + std::to_string(at) + " to " + std::to_string(at + width - 1);
    const auto disjoint = [](const Words& a, const Words& b) {
      return std::none_of(a.begin(), a.end(), [&](const std::string& w) { return b.contains(w); });
    };
    Words seen = moving;
    seen.insert(still.begin(), still.end());
    if (!sign_found_ && width == 1 && columns_[at].SignOnly() && negative.contains("-") &&
        !seen.contains("-")) {
      field.role = Field::Role::sign;
      field.negative = "-";
      sign_found_ = true;
      out_.found.push_back(where + ": the sign");
      return field;
    }
    seen.insert(negative.begin(), negative.end());
    const bool words_readable = std::all_of(seen.begin(), seen.end(), [](const std::string& w) {
      return std::all_of(w.begin(), w.end(), IsText);
    });
    field.role = Field::Role::words;
    field.optional = seen.contains("");
    std::string said;
    const auto add = [&](const std::string& word, std::vector<Meaning> meanings) {
      if (word.empty()) return;
      if (const auto kind = KindWord(word);
          kind && std::find(meanings.begin(), meanings.end(), *kind) == meanings.end())
        meanings.push_back(*kind);
      field.words[word] = meanings;
    };
    if (words_readable && !moving.empty() && !still.empty() && disjoint(moving, still)) {
      for (const std::string& word : moving) add(word, {Meaning::motion});
      for (const std::string& word : still) add(word, {Meaning::stable});
      for (const std::string& word : negative)
        if (!field.words.contains(word)) add(word, {Meaning::stable});
      stability_found_ = true;
      said = "stability";
    } else if (words_readable && !negative.empty() && disjoint(moving, negative) &&
               disjoint(still, negative)) {
      for (const std::string& word : moving) add(word, {KindWord(word).value_or(Meaning::gross)});
      for (const std::string& word : still) add(word, {KindWord(word).value_or(Meaning::gross)});
      for (const std::string& word : negative) add(word, {KindWord(word).value_or(Meaning::net)});
      kind_found_ = true;
      said = "gross or net (the tare makes it change)";
    }
    if (field.words.empty()) {
      field = Field{};
      field.role = Field::Role::any;
      field.at = at;
      field.width = width;
      out_.found.push_back(where + ": changes, but not with the steps; not read");
      return field;
    }
    for (const auto& [word, meanings] : field.words)
      kind_found_ = kind_found_ || std::any_of(meanings.begin(), meanings.end(), [](Meaning m) {
                      return m == Meaning::gross || m == Meaning::net || m == Meaning::tare;
                    });
    std::string words;
    for (const auto& [word, meanings] : field.words) {
      words += (words.empty() ? "" : ", ") + word + " =";
      for (const Meaning meaning : meanings) words += " " + std::string(MeaningName(meaning));
    }
    out_.found.push_back(where + ": " + said + " (" + words + (field.optional ? ", blank" : "") +
                         ")");
    return field;
  }

  // Columns that never change: the unit among their words, a word that names the kind,
  // and text that must be there.
  void ConstantFields(std::size_t from, std::size_t end, std::vector<Field>& fields) {
    const std::string text = Part(frames_.front(), from, end - from);
    std::size_t text_from = from;
    const auto flush_text = [&](std::size_t upto) {
      if (upto > text_from) {
        Field literal;
        literal.role = Field::Role::literal;
        literal.at = text_from;
        literal.width = upto - text_from;
        literal.text = Part(frames_.front(), text_from, upto - text_from);
        fields.push_back(literal);
      }
    };
    for (std::size_t i = 0; i < text.size();) {
      if (!IsLetter(text[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < text.size() && IsLetter(text[j])) ++j;
      const std::string word = text.substr(i, j - i);
      std::size_t unit_size = 0;
      std::optional<std::string> unit;
      if (!unit_found_) {
        for (std::size_t size = word.size(); size > 0 && !unit; --size) {
          const std::string rest = word.substr(size);
          if ((rest.empty() || KindWord(rest)) && (unit = UnitWord(word.substr(0, size))))
            unit_size = size;
        }
      }
      const std::optional<Meaning> kind = unit ? std::nullopt : KindWord(word);
      if (unit || kind) flush_text(from + i);
      if (unit) {
        Field field;
        field.role = Field::Role::unit;
        field.at = from + i;
        field.width = unit_size;
        const std::string sent = word.substr(0, unit_size);
        if (sent != *unit) field.unit_codes[sent] = *unit;
        fields.push_back(field);
        unit_found_ = true;
        out_.found.push_back(Where(field) + ": the unit, " + *unit);
        if (unit_size < word.size()) {
          ConstantKind(from + i + unit_size, word.substr(unit_size), fields);
        }
        text_from = from + j;
      } else if (kind) {
        ConstantKind(from + i, word, fields);
        text_from = from + j;
      }
      i = j;
    }
    flush_text(end);
  }

  void ConstantKind(std::size_t at, const std::string& word, std::vector<Field>& fields) {
    Field field;
    field.role = Field::Role::words;
    field.at = at;
    field.width = word.size();
    field.words[word] = {*KindWord(word)};
    fields.push_back(field);
    kind_found_ = true;
    out_.found.push_back(Where(field) + ": " + word + " = " +
                         std::string(MeaningName(*KindWord(word))) +
                         " (it never changed: other words it may show are not known)");
  }

  static std::string Where(const Field& field) {
    return field.width == 1 ? "column " + std::to_string(field.at)
                            : "columns " + std::to_string(field.at) + " to " +
                                  std::to_string(field.at + field.width - 1);
  }

  void SayWhatWasNotLearnt(const std::vector<Field>&) {
    if (!stability_found_)
      out_.not_learnt.push_back(
          Has(LearnStep::moving)
              ? "no column changes between moving and still: stability cannot be learnt from "
                "these frames; the hub will use the settle rule"
              : "no frames while the load moved: stability cannot be learnt; the hub will use "
                "the settle rule");
    if (!sign_found_)
      out_.not_learnt.push_back(
          Has(LearnStep::negative)
              ? "no '-' came in the negative step: the sign was not found"
              : "no negative weight was shown: the sign's column is not known (a '-' among the "
                "weight's columns is still read)");
    if (!unit_found_) out_.not_learnt.push_back("no unit in the frames: readings carry none");
    if (!kind_found_) out_.not_learnt.push_back("nothing in the frames tells gross from net");
  }

  std::vector<Frame> frames_;
  std::vector<Column> columns_;
  std::optional<double> load_;
  LearnedLayout& out_;
  std::map<LearnStep, int> steps_;
  bool sign_found_ = false;
  bool stability_found_ = false;
  bool unit_found_ = false;
  bool kind_found_ = false;
};

std::string FramingSaid(const Framing& framing) {
  std::string said = "frames: ";
  if (!framing.start.empty()) said += "start " + ShownBytes(framing.start) + ", ";
  if (framing.length) said += "a fixed length of " + std::to_string(framing.length) + " bytes";
  else said += "end " + ShownBytes(framing.end);
  return said;
}

}  // namespace

LearnedLayout LearnLayout(const std::vector<StepBytes>& steps, const std::string& name,
                          std::optional<double> load) {
  LearnedLayout out;
  std::vector<std::string_view> streams;
  for (const StepBytes& step : steps) streams.push_back(step.bytes);
  const std::optional<Framing> framing = LearnFraming(streams);
  if (!framing) {
    out.not_learnt.push_back(
        "no framing found: the frames are parted by no control bytes that repeat, nor are "
        "they of one length with a byte that starts each");
    return out;
  }
  out.found.push_back(FramingSaid(*framing));

  // Frames of the length most of them have: fields are found by column.
  std::vector<Frame> frames;
  std::map<std::size_t, int> lengths;
  for (const StepBytes& step : steps) {
    for (std::string& raw : CutFrames(*framing, step.bytes)) {
      const std::string body(FrameBody(*framing, raw));
      ++lengths[body.size()];
      frames.push_back({step.step, std::move(raw), body});
    }
  }
  if (frames.empty()) {
    out.not_learnt.push_back("no whole frame came at any step");
    return out;
  }
  const std::size_t length = std::max_element(lengths.begin(), lengths.end(), [](auto a, auto b) {
                               return a.second < b.second;
                             })->first;
  const auto others =
      std::erase_if(frames, [&](const Frame& f) { return f.body.size() != length; });
  if (others > 0)
    out.not_learnt.push_back(std::to_string(others) + " frames not " + std::to_string(length) +
                             " bytes long were left out: fields are found by column");
  if (length == 0) {
    out.not_learnt.push_back("the frames are empty");
    return out;
  }

  Layout layout;
  layout.name = name;
  layout.summary = "learnt from " + std::to_string(frames.size()) + " frames";
  layout.framing = *framing;
  const auto sample = std::find_if(frames.begin(), frames.end(),
                                   [](const Frame& f) { return f.step == LearnStep::still; });
  layout.sample = (sample == frames.end() ? frames.front() : *sample).raw;
  if (framing->IsLine()) layout.sample += framing->end;
  layout.fields = Learner(frames, length, load, out).Fields();
  if (layout.fields.empty()) return out;
  for (std::size_t i = 0; i < layout.fields.size(); ++i)
    layout.fields[i].key = "fields[" + std::to_string(i) + "]";

  // What the table says is what the hub will read: the table read back is the layout.
  std::string table = WriteLayoutToml(layout);
  try {
    Layouts read = ParseLayouts(table, "learnt");
    out.layout = std::move(read.front());
    out.table = std::move(table);
  } catch (const FormatError& problem) {
    out.not_learnt.push_back(std::string("the layout found does not read back: ") + problem.what());
  }
  return out;
}

}  // namespace scale
