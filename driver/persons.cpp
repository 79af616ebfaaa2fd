// Every individual is read once, in RIN order, and its name folded; only
// the matches are kept.  Over a prepared index the RINs are read in blocks
// by worker threads (each with a reader of its own, the records lying in
// RIN order in the GEDCOM file, so that each reads forward), which also lay
// out the lines and sort their block; the sorted blocks are then merged in
// ranges of the sort order by the workers again.  A person a worker cannot
// give as the record readers would (a link that is not indexed, a failed
// read) is read on the run's thread afterwards, in RIN order, which prints
// what its reading prints, as it would have without the workers.
#include "driver/persons.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <climits>
#include <cstring>
#include <new>

#include "chart/entries.h"
#include "chart/format.h"
#include "driver/namefold.h"
#include "driver/options.h"
#include "gedcom/gedhash.h"
#include "gedcom/gedline.h"
#include "gedcom/indexformat.h"
#include "gedcom/records.h"
#include "platform/endrun.h"
#include "platform/stream.h"
#include "platform/workers.h"
#include "text/utf8.h"

namespace {

// Columns of a listing line: the RIN right-aligned, then the others
// left-aligned, two blanks apart; a longer text pushes the rest right.
constexpr int kRinWidth = 8;
constexpr size_t kXrefWidth = 14;
// One less than the limit handed to chartName for the listed name.
constexpr size_t kNameWidth = kNameLimit - 1;
constexpr size_t kDateWidth = 19;

// The number of characters a UTF-8 text shows (continuation bytes take no
// column of their own).
size_t shownWidth(std::string_view text) {
  size_t width = 0;
  for (unsigned char c : text) width += (c & 0xC0) != 0x80;
  return width;
}

// Blanks after the text from line[from] on, up to width shown characters.
void padColumn(std::string& line, size_t from, size_t width) {
  size_t shown = shownWidth(std::string_view(line).substr(from));
  if (shown < width) line.append(width - shown, ' ');
}

void appendColumn(std::string& line, std::string_view text, size_t width) {
  line += "  ";
  const size_t from = line.size();
  line += text;
  padColumn(line, from, width);
}

template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

void appendListingLine(std::string& line, const Person& person, const std::string& xref) {
  const size_t start = line.size();
  char rin[kRinWidth + kNumberBytes];
  line.append(rin, putNumber(rin, person.rin, kRinWidth));
  line += "  ";
  const size_t xrefStart = line.size();
  line += '@';
  if (hasControlBytes(xref)) {
    line += withControlsShown(xref);
  } else {
    line += xref;
  }
  line += '@';
  padColumn(line, xrefStart, kXrefWidth);
  line += "  ";
  const size_t nameStart = line.size();
  appendChartName(line, fieldText(person.givenName), fieldText(person.middleNames),
                  fieldText(person.surname), kNameLimit);
  padColumn(line, nameStart, kNameWidth);
  appendColumn(line, fieldText(person.birth.date), kDateWidth);
  line += "  ";
  line += fieldText(person.death.date);
  while (line.size() > start && line.back() == ' ') line.pop_back();
}

// Surname, then given names: "Smith" sorts before "Smithson", because the
// mark between them is below every letter.
void appendSortKey(std::string& key, const Person& person) {
  appendFoldedName(key, person.surname);
  key += '\x01';
  appendFoldedName(key, person.givenName);
  key += ' ';
  appendFoldedName(key, person.middleNames);
}

// The folded text must occur in the name as the chart or the index writes it. The newline between
// the two forms keeps a match from running from the end of one into the start of the other.
// INT_MAX lets a search find parts of a name beyond the listing's limit.
bool nameContains(const Person& person, const std::string& foldedText, std::string& scratch) {
  if (foldedText.empty()) return true;
  scratch.clear();
  appendFoldedName(scratch, chartName(person, INT_MAX));
  scratch += '\n';
  appendFoldedName(scratch, indexName(person));
  return scratch.find(foldedText) != std::string::npos;
}

[[noreturn]] void noPerson(const std::string& who, const std::string& gedcomPath) {
  fflush(stdout);
  fprintf(stderr, "No person matches \"%s\" in %s\n", who.c_str(), gedcomPath.c_str());
  endRun(255);
}

// A listed person: the sort key and the line, in the texts of its block.
struct Found {
  std::string_view key;
  std::string_view line;
  int32_t rin;
};

bool sortsBefore(const Found& a, const Found& b) {
  int order = a.key.compare(b.key);
  return order != 0 ? order < 0 : a.rin < b.rin;
}

// RINs first .. first + count - 1, listed by one thread.
struct Block {
  int32_t first;
  int32_t count;
  std::string keys;
  std::string lines;
  struct Spot {
    int32_t rin;
    uint32_t keyStart;
    uint32_t keyLength;
    uint32_t lineStart;
    uint32_t lineLength;
  };
  std::vector<Spot> spots;         // where the texts of the found persons are
  std::vector<Found> found;        // sorted, once the block is listed
  std::vector<int32_t> onRequest;  // for the run's thread, in RIN order
  bool listed = false;             // false: the run's thread lists the block

  Block(int32_t firstRin, int32_t rins) : first(firstRin), count(rins) {}
};

// A range of the sort order, between two splitters, laid out by one thread.
struct Range {
  std::string text;
  std::vector<PersonListing::Entry> entries;
  bool laid = false;
};

constexpr int32_t kBlockPersons = 4096;
constexpr unsigned kMaxListWorkers = 15;
constexpr size_t kRangesPerThread = 3;

struct PersonLister {
  RecordIndex& index;
  const std::string folded;
  std::vector<Block> blocks;
  Block onRequest{0, 0};  // the persons the run's thread read on request
  std::vector<Range> ranges;
  // The workers' readers of the GEDCOM file and the RIN table (".gdr",
  // read at any place from any thread), opened and closed on the run's
  // thread; the workers are joined before they go.
  std::vector<GedcomFile> readers;
  Stream* rinTable = nullptr;
  std::atomic<size_t> nextTask{0};

  PersonLister(RecordIndex& listed, const std::string& text)
      : index(listed), folded(foldName(text)) {}
  PersonLister(const PersonLister&) = delete;
  PersonLister& operator=(const PersonLister&) = delete;
  ~PersonLister() {
    for (GedcomFile& reader : readers) closeGedcom(reader);
    streamClose(rinTable);
  }

  void add(Block& block, const Person& person, const std::string& xref, std::string& scratch) {
    if (!nameContains(person, folded, scratch)) return;
    size_t keyStart = block.keys.size();
    appendSortKey(block.keys, person);
    size_t lineStart = block.lines.size();
    appendListingLine(block.lines, person, xref);
    block.spots.push_back(Block::Spot{person.rin, static_cast<uint32_t>(keyStart),
                                      static_cast<uint32_t>(block.keys.size() - keyStart),
                                      static_cast<uint32_t>(lineStart),
                                      static_cast<uint32_t>(block.lines.size() - lineStart)});
  }

  // The block's found persons, once its texts have stopped growing, then
  // sorted.
  static void finish(Block& block) {
    assert(!block.listed && block.found.empty());  // a block is listed once
    const std::string_view keys = block.keys;
    const std::string_view lines = block.lines;
    block.found.reserve(block.spots.size());
    for (const Block::Spot& spot : block.spots) {
      block.found.push_back(Found{keys.substr(spot.keyStart, spot.keyLength),
                                  lines.substr(spot.lineStart, spot.lineLength), spot.rin});
    }
    block.spots = std::vector<Block::Spot>();
    std::sort(block.found.begin(), block.found.end(), sortsBefore);
    block.listed = true;
  }

  // A block through a reader of the file, on any thread.
  void listAside(Block& block, GedcomFile& reader) {
    std::vector<unsigned char> names(static_cast<size_t>(block.count) * kRinRecordSize);
    int error = 0;
    const bool named =
        streamReadAtFromAnyThread(rinTable, names.data(), names.size(),
                                  int64_t{kRinRecordSize} * (block.first - 1), error) ==
        names.size();
    Person person;
    std::string scratch;
    for (int32_t rin = block.first; rin < block.first + block.count; ++rin) {
      if (!named || !readPersonAside(index, reader, rin, person)) {
        block.onRequest.push_back(rin);
        continue;
      }
      add(block, person,
          decodeRinName(names.data() + size_t{kRinRecordSize} * (rin - block.first)), scratch);
    }
    finish(block);
  }

  // Persons read through the index on the run's thread.
  void listOnRequest(Block& block, const std::vector<int32_t>& rins) {
    std::string scratch;
    for (int32_t rin : rins) add(block, personRecord(index, rin), rinXref(index, rin), scratch);
  }

  void work(GedcomFile& reader) {
    for (size_t b; (b = nextTask++) < blocks.size();) {
      try {
        listAside(blocks[b], reader);
      } catch (const std::bad_alloc&) {  // left to the run's thread
        Block& block = blocks[b];
        block = Block{block.first, block.count};
      }
    }
  }

  void listAll() {
    const int32_t count = index.rin_max;
    if (count > 0 && prepareLookups(index)) {
      rinTable = streamOpenWorkFile(index.gdrFileName, "rb");
    }
    if (!rinTable) {  // everyone through the index on this thread
      std::vector<int32_t> rins(static_cast<size_t>(std::max(count, 0)));
      for (int32_t rin = 1; rin <= count; ++rin) rins[rin - 1] = rin;
      listOnRequest(onRequest, rins);
      finish(onRequest);
      return;
    }
    for (int32_t first = 1; first <= count; first += kBlockPersons) {
      blocks.emplace_back(first, std::min(kBlockPersons, count - first + 1));
    }
    const unsigned threads = std::min<unsigned>({usableCpus(), workersAvailable() + 1,
                                                 kMaxListWorkers + 1,
                                                 static_cast<unsigned>(blocks.size())});
    for (unsigned i = 0; i < threads; ++i) {
      GedcomFile reader;
      if (!openSecondReader(index.gedcom, reader)) break;
      readers.push_back(reader);
    }
    if (!readers.empty()) {
      WorkerGroup group;
      startWorkers(group, static_cast<unsigned>(readers.size() - 1),
                   [this](unsigned i) { work(readers[i + 1]); });
      work(readers[0]);
    }
    // What the workers left: blocks they could not list, persons they
    // could not give, in RIN order.
    std::vector<int32_t> rins;
    for (Block& block : blocks) {
      if (!block.listed) {
        for (int32_t rin = block.first; rin < block.first + block.count; ++rin) {
          rins.push_back(rin);
        }
      }
      rins.insert(rins.end(), block.onRequest.begin(), block.onRequest.end());
    }
    std::sort(rins.begin(), rins.end());
    listOnRequest(onRequest, rins);
    finish(onRequest);
  }

  std::vector<Block*> listedBlocks() {
    std::vector<Block*> listed;
    for (Block& block : blocks) {
      if (block.listed && !block.found.empty()) listed.push_back(&block);
    }
    if (!onRequest.found.empty()) listed.push_back(&onRequest);
    return listed;
  }

  // The lines of the persons between from and to (in sort order, a null
  // bound open) laid out in one range.
  static void lay(const std::vector<Block*>& listed, const Found* from, const Found* to,
                  Range& range, uint32_t piece) {
    // The block's runs between the bounds, merged through a heap of their
    // fronts (the front sorting first on top).
    struct Run {
      const Found* at;
      const Found* end;
    };
    std::vector<Run> runs;
    size_t bytes = 0;
    size_t count = 0;
    for (const Block* block : listed) {
      const Found* begin = block->found.data();
      const Found* end = begin + block->found.size();
      if (from) begin = std::lower_bound(begin, end, *from, sortsBefore);
      if (to) end = std::lower_bound(begin, end, *to, sortsBefore);
      if (begin == end) continue;
      runs.push_back(Run{begin, end});
      for (const Found* f = begin; f != end; ++f) bytes += f->line.size() + 1;
      count += static_cast<size_t>(end - begin);
    }
    range.text.reserve(bytes);
    range.entries.reserve(count);
    auto later = [](const Run& a, const Run& b) { return sortsBefore(*b.at, *a.at); };
    std::make_heap(runs.begin(), runs.end(), later);
    while (!runs.empty()) {
      std::pop_heap(runs.begin(), runs.end(), later);
      Run& run = runs.back();
      const Found& f = *run.at;
      range.entries.push_back(PersonListing::Entry{f.rin, piece,
                                                   static_cast<uint32_t>(range.text.size()),
                                                   static_cast<uint32_t>(f.line.size())});
      range.text += f.line;
      range.text += '\n';
      if (++run.at == run.end) {
        runs.pop_back();
      } else {
        std::push_heap(runs.begin(), runs.end(), later);
      }
    }
    range.laid = true;
  }

  // The listed persons in sort order: the order split into ranges at
  // splitters sampled from the blocks, each range laid out by a worker.
  PersonListing merge() {
    const std::vector<Block*> listed = listedBlocks();
    size_t total = 0;
    for (const Block* block : listed) total += block->found.size();
    const unsigned threads = std::max<unsigned>(
        1, std::min<unsigned>({usableCpus(), workersAvailable() + 1, kMaxListWorkers + 1,
                               static_cast<unsigned>(total / kBlockPersons + 1)}));
    const size_t rangeCount = threads > 1 ? threads * kRangesPerThread : 1;
    std::vector<Found> splitters;
    if (rangeCount > 1) {
      std::vector<Found> samples;
      const size_t step = std::max<size_t>(1, total / (rangeCount * 16));
      for (const Block* block : listed) {
        for (size_t i = step / 2; i < block->found.size(); i += step) {
          samples.push_back(block->found[i]);
        }
      }
      std::sort(samples.begin(), samples.end(), sortsBefore);
      for (size_t r = 1; r < rangeCount && !samples.empty(); ++r) {
        splitters.push_back(samples[r * samples.size() / rangeCount]);
      }
      splitters.erase(std::unique(splitters.begin(), splitters.end(),
                                  [](const Found& a, const Found& b) { return a.rin == b.rin; }),
                      splitters.end());
    }
    ranges = std::vector<Range>(splitters.size() + 1);
    auto layRange = [&](size_t r) {
      lay(listed, r > 0 ? &splitters[r - 1] : nullptr,
          r < splitters.size() ? &splitters[r] : nullptr, ranges[r], static_cast<uint32_t>(r));
    };
    nextTask = 0;
    auto work = [&] {
      for (size_t r; (r = nextTask++) < ranges.size();) {
        try {
          layRange(r);
        } catch (const std::bad_alloc&) {  // left to the run's thread
          ranges[r] = Range{};
        }
      }
    };
    if (ranges.size() > 1) {
      WorkerGroup group;
      startWorkers(group, threads - 1, [&work](unsigned) { work(); });
      work();
    }
    PersonListing listing;
    listing.pieces.reserve(ranges.size());
    listing.persons.reserve(total);
    for (size_t r = 0; r < ranges.size(); ++r) {
      if (!ranges[r].laid) layRange(r);
      listing.pieces.push_back(std::move(ranges[r].text));
      listing.persons.insert(listing.persons.end(), ranges[r].entries.begin(),
                             ranges[r].entries.end());
    }
    // The ranges cut the sort order into pieces that hold every person once.
    assert(listing.persons.size() == total);
    return listing;
  }
};

}  // namespace

std::string personListHeader() {
  // Five blanks and the three letters fill the eight columns of the RIN.
  std::string line(kRinWidth - 3, ' ');
  line += "RIN";
  appendColumn(line, "XREF", kXrefWidth);
  appendColumn(line, "NAME", kNameWidth);
  appendColumn(line, "BORN", kDateWidth);
  line += "  DIED";
  return line;
}

PersonListing findPersons(RecordIndex& index, const std::string& text) {
  PersonLister lister(index, text);
  lister.listAll();
  return lister.merge();
}

size_t listPersons(RecordIndex& index, const std::string& text, FILE* out) {
  PersonListing listing = findPersons(index, text);
  fprintf(out, "%s\n", personListHeader().c_str());
  for (const std::string& piece : listing.pieces) fwrite(piece.data(), 1, piece.size(), out);
  return listing.persons.size();
}

int32_t resolvePerson(RecordIndex& index, const std::string& who, const std::string& gedcomPath) {
  if (!who.empty() && who.front() == '@') {
    std::string xref = who.substr(1, who.find('@', 1) - 1);
    int32_t rin = rinOf(index, xref);
    if (rin == 0) noPerson(who, gedcomPath);
    return rin;
  }
  if (!who.empty() && who.find_first_not_of("0123456789") == std::string::npos) {
    return optionNumber32(who.c_str());
  }
  if (int32_t rin = rinOf(index, who)) return rin;

  PersonListing listing = findPersons(index, who);
  if (listing.persons.empty()) noPerson(who, gedcomPath);
  if (listing.persons.size() > 1) {
    fflush(stdout);
    fprintf(stderr, "%d persons match \"%s\":\n", static_cast<int>(listing.persons.size()),
            who.c_str());
    for (const PersonListing::Entry& person : listing.persons) {
      std::string_view line = listing.line(person);
      fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
    endRun(255);
  }
  return listing.persons.front().rin;
}
