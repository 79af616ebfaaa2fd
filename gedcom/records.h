// Individual and family records read from the GEDCOM file on request.
// Texts are zero-terminated and cut to their field sizes (in UTF-8 text,
// before a character that would not fit whole).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gedcom/recordindex.h"

struct Event {
  char place[50];  // value of the event's PLAC line, at most 49 bytes
  char date[20];   // value of the event's DATE line, at most 19 bytes
};

// An event's texts as the record holds them, however long.
struct WholeEvent {
  std::string date;
  std::string place;
};

// The texts of an individual's record that the chart book shows, as the
// record holds them (IndexOptions::wholeTexts): the name's parts split as
// splitName splits them but not cut, and the birth and the death.
struct WholePersonTexts {
  std::string surname;
  std::string middleNames;
  std::string givenName;
  WholeEvent birth;
  WholeEvent death;
};

struct Person {
  char surname[50];
  char middleNames[50];
  char givenName[50];
  char sex;  // first character of SEX; 'D' when the record has none; 0 when empty
  Event birth;
  Event christening;
  Event death;
  Event burial;
  int32_t spouseFamily;  // MRIN of the last FAMS line
  // MRIN of the last FAMC line tied by birth (no PEDI, or PEDI birth);
  // without one, of the last FAMC of another tie (adopted, foster, ...)
  int32_t parentFamily;
  int32_t rin;
  bool diedOnRecord;  // the record has a DEAT or BURI line, with or without a date
  bool restricted;    // a RESN line lists privacy or confidential among its values
  // The texts whole, kept only with IndexOptions::wholeTexts and only for a
  // record whose fields cut one of them; none: the fields are whole.
  std::shared_ptr<const WholePersonTexts> whole;
};

struct Family {
  int32_t husband;  // RIN of the last HUSB line
  int32_t wife;     // RIN of the last WIFE line
  int32_t child;    // RIN of the last CHIL line
  Event marriage;
  int32_t wifeNextFamily;     // never set by the reader
  int32_t husbandNextFamily;  // never set by the reader
  int32_t mrin;
  // The marriage's texts whole, as Person::whole.
  std::shared_ptr<const WholeEvent> wholeMarriage;
};

// Fill the record (the empty record for 0 or a number above the count,
// index.rin_max for individuals).  The name is that of the last NAME
// line, or of the first with --first-name.
void readPerson(RecordIndex& index, int32_t rin, Person& person);
void readFamily(RecordIndex& index, int32_t mrin, Family& family);
// The same records without a copy, valid until the next request of a record
// of the same kind; one handed out during a hold, until the hold ends.
const Person& personRecord(RecordIndex& index, int32_t rin);
const Family& familyRecord(RecordIndex& index, int32_t mrin);
// Starts a hold (ending the one before): the records personRecord and
// familyRecord hand out from now on stay valid until the next holdRecords
// or releaseRecords.
void holdRecords(RecordIndex& index);
void releaseRecords(RecordIndex& index);
// How many requests of personRecord and familyRecord printed messages so
// far.  A record prints the same messages at every request, so requests
// that printed none print none when they are made again.
int64_t recordRequestsPrinted(RecordIndex& index);
// The individual as personRecord gives it, read through reader (a second
// reader of the open index's GEDCOM file) on any thread once prepareLookups
// has succeeded, printing nothing and never ending the run; false when it
// cannot be given so (a link the prepared index does not resolve, whose
// message personRecord prints, or a failed read): personRecord reads it.
bool readPersonAside(const RecordIndex& index, GedcomFile& reader, int32_t rin, Person& person);
// The record readers' part of a newly opened index (openIndex).
RecordReaders* newRecordReaders();

// Tag codes of the tag list; -1 for any other word.
enum TagCode {
  kTagName = 0, kTagSex = 1, kTagBirt = 2, kTagDate = 3, kTagPlac = 4, kTagDeat = 5,
  kTagMarr = 6, kTagHusb = 7, kTagWife = 8, kTagChil = 9, kTagFamc = 10, kTagFams = 11,
  kTagBuri = 15, kTagChr = 16,
};
int tagCode(const char* position);
// The text between the first and the second "@" of line (to the end of the
// line when there is no second one); empty when there is no "@".
std::string xrefOf(const char* line);
// GEDCOM 7's null pointer (the cross-reference of "@VOID@"): a link to no
// record, looked up nowhere and reported by nobody.
bool isVoidXref(const std::string& xref);
void splitName(const char* line, Person& person);
// The same parts of a NAME line, each cut to at most limit bytes.
void splitNameParts(const char* line, size_t limit, std::string& surname, std::string& given,
                    std::string& middle);
// Reads the DATE and PLAC lines under an event line of the given level;
// leaves in buf (256 bytes) the line that ended the event.  Returns false
// when the event ended because the data ended.
bool readEvent(RecordIndex& index, Event& event, int level, char* buf);
