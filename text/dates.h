// A GEDCOM date as a reader of the chart book reads it.
//
// The file's text (GEDCOM 5.5.1 and 5.5.5 date values, and GEDCOM 7's
// calendar and epoch words) in one English form:
//
//   12 JAN 1900                      12 Jan 1900
//   ABT 1430, CAL .., EST ..         about 1430, calculated .., estimated ..
//   BEF .., AFT ..                   before .., after ..
//   BET 1811 AND 1812                between 1811 and 1812
//   FROM 1900 TO 1910, FROM .., TO ..   from 1900 to 1910, from .., to ..
//   INT 1 JAN 1900 (New Year)        interpreted 1 Jan 1900 (New Year)
//   @#DJULIAN@ 1 JAN 1700            1 Jan 1700 (Julian)
//   @#DFRENCH R@ 2 PLUV 10           2 PLUV 10 (French Republican)
//   @#DHEBREW@ 1 TSH 5760            1 TSH 5760 (Hebrew)
//   @#DGREGORIAN@ 1 JAN 1700         1 Jan 1700
//   10 MAR 1699/00, 44 B.C.          10 Mar 1699/00, 44 BC
//
// Keywords, months and calendars in any case; a day without its leading
// zeros; the French and Hebrew month codes in capitals, as the standard
// spells them.  A calendar word follows the date it applies to, in each
// date of a range or period.  Anything else (a date phrase, a date that is
// not one of these forms) is the file's text with its runs of blanks
// closed up and none at either end.  The text is never cut.
#pragma once

#include <string>
#include <string_view>

std::string readableDate(std::string_view gedcomDate);
