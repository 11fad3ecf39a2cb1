/*
 * Turns the descriptor bytes of a stream, and its type numbers, into display texts.
 * ParseStreamDescriptors walks records of tag, size and body and fills the caller's
 * DescriptorTexts, taking names from LookupIso639Language, which scans the language table, and
 * from AudioTypeText. Those two answer in static buffers that their next call overwrites, so the
 * parser copies each result at once. AudioStreamTypeName stands apart and writes straight into the
 * caller's buffer.
 */
#include "filters/tsdemux/descriptors.h"

#include <cctype>
#include <cstring>

// The languages of ISO 639-1 with their ISO 639-2 codes and English names
// (the first name ISO 639-2 lists, at most 31 characters), ordered by the
// ISO 639-2/B code, and four codes of the system's own.
const Iso639Language Iso639LanguageTable[] = {
    {"Afar", "aa", "aar", "aar"},
    {"Abkhazian", "ab", "abk", "abk"},
    {"Afrikaans", "af", "afr", "afr"},
    {"Akan", "ak", "aka", "aka"},
    {"Albanian", "sq", "sqi", "alb"},
    {"Amharic", "am", "amh", "amh"},
    {"Arabic", "ar", "ara", "ara"},
    {"Aragonese", "an", "arg", "arg"},
    {"Armenian", "hy", "hye", "arm"},
    {"Assamese", "as", "asm", "asm"},
    {"Avaric", "av", "ava", "ava"},
    {"Avestan", "ae", "ave", "ave"},
    {"Aymara", "ay", "aym", "aym"},
    {"Azerbaijani", "az", "aze", "aze"},
    {"Bashkir", "ba", "bak", "bak"},
    {"Bambara", "bm", "bam", "bam"},
    {"Basque", "eu", "eus", "baq"},
    {"Belarusian", "be", "bel", "bel"},
    {"Bengali", "bn", "ben", "ben"},
    {"Bihari languages", "bh", "bih", "bih"},
    {"Bislama", "bi", "bis", "bis"},
    {"Bosnian", "bs", "bos", "bos"},
    {"Breton", "br", "bre", "bre"},
    {"Bulgarian", "bg", "bul", "bul"},
    {"Burmese", "my", "mya", "bur"},
    {"Catalan", "ca", "cat", "cat"},
    {"Chamorro", "ch", "cha", "cha"},
    {"Chechen", "ce", "che", "che"},
    {"Chinese", "zh", "zho", "chi"},
    {"Church Slavic", "cu", "chu", "chu"},
    {"Chuvash", "cv", "chv", "chv"},
    {"Cornish", "kw", "cor", "cor"},
    {"Corsican", "co", "cos", "cos"},
    {"Cree", "cr", "cre", "cre"},
    {"Czech", "cs", "ces", "cze"},
    {"Danish", "da", "dan", "dan"},
    {"Divehi", "dv", "div", "div"},
    {"Dutch", "nl", "nld", "dut"},
    {"Dzongkha", "dz", "dzo", "dzo"},
    {"English", "en", "eng", "eng"},
    {"Esperanto", "eo", "epo", "epo"},
    {"Estonian", "et", "est", "est"},
    {"Ewe", "ee", "ewe", "ewe"},
    {"Faroese", "fo", "fao", "fao"},
    {"Fijian", "fj", "fij", "fij"},
    {"Finnish", "fi", "fin", "fin"},
    {"French", "fr", "fra", "fre"},
    {"Western Frisian", "fy", "fry", "fry"},
    {"Fulah", "ff", "ful", "ful"},
    {"Georgian", "ka", "kat", "geo"},
    {"German", "de", "deu", "ger"},
    {"Gaelic", "gd", "gla", "gla"},
    {"Irish", "ga", "gle", "gle"},
    {"Galician", "gl", "glg", "glg"},
    {"Manx", "gv", "glv", "glv"},
    {"Greek, Modern (1453-)", "el", "ell", "gre"},
    {"Guarani", "gn", "grn", "grn"},
    {"Gujarati", "gu", "guj", "guj"},
    {"Haitian", "ht", "hat", "hat"},
    {"Hausa", "ha", "hau", "hau"},
    {"Hebrew", "he", "heb", "heb"},
    {"Herero", "hz", "her", "her"},
    {"Hindi", "hi", "hin", "hin"},
    {"Hiri Motu", "ho", "hmo", "hmo"},
    {"Croatian", "hr", "hrv", "hrv"},
    {"Hungarian", "hu", "hun", "hun"},
    {"Igbo", "ig", "ibo", "ibo"},
    {"Icelandic", "is", "isl", "ice"},
    {"Ido", "io", "ido", "ido"},
    {"Sichuan Yi", "ii", "iii", "iii"},
    {"Inuktitut", "iu", "iku", "iku"},
    {"Interlingue", "ie", "ile", "ile"},
    {"Interlingua (International Auxi", "ia", "ina", "ina"},
    {"Indonesian", "id", "ind", "ind"},
    {"Inupiaq", "ik", "ipk", "ipk"},
    {"Italian", "it", "ita", "ita"},
    {"Javanese", "jv", "jav", "jav"},
    {"Japanese", "ja", "jpn", "jpn"},
    {"Kalaallisut", "kl", "kal", "kal"},
    {"Kannada", "kn", "kan", "kan"},
    {"Kashmiri", "ks", "kas", "kas"},
    {"Kanuri", "kr", "kau", "kau"},
    {"Kazakh", "kk", "kaz", "kaz"},
    {"Central Khmer", "km", "khm", "khm"},
    {"Kikuyu", "ki", "kik", "kik"},
    {"Kinyarwanda", "rw", "kin", "kin"},
    {"Kirghiz", "ky", "kir", "kir"},
    {"Komi", "kv", "kom", "kom"},
    {"Kongo", "kg", "kon", "kon"},
    {"Korean", "ko", "kor", "kor"},
    {"Kuanyama", "kj", "kua", "kua"},
    {"Kurdish", "ku", "kur", "kur"},
    {"Lao", "lo", "lao", "lao"},
    {"Latin", "la", "lat", "lat"},
    {"Latvian", "lv", "lav", "lav"},
    {"Limburgan", "li", "lim", "lim"},
    {"Lingala", "ln", "lin", "lin"},
    {"Lithuanian", "lt", "lit", "lit"},
    {"Luxembourgish", "lb", "ltz", "ltz"},
    {"Luba-Katanga", "lu", "lub", "lub"},
    {"Ganda", "lg", "lug", "lug"},
    {"Macedonian", "mk", "mkd", "mac"},
    {"Marshallese", "mh", "mah", "mah"},
    {"Malayalam", "ml", "mal", "mal"},
    {"Maori", "mi", "mri", "mao"},
    {"Marathi", "mr", "mar", "mar"},
    {"Malay", "ms", "msa", "may"},
    {"Malagasy", "mg", "mlg", "mlg"},
    {"Maltese", "mt", "mlt", "mlt"},
    {"Mongolian", "mn", "mon", "mon"},
    {"Nauru", "na", "nau", "nau"},
    {"Navajo", "nv", "nav", "nav"},
    {"Ndebele, South", "nr", "nbl", "nbl"},
    {"Ndebele, North", "nd", "nde", "nde"},
    {"Ndonga", "ng", "ndo", "ndo"},
    {"Nepali", "ne", "nep", "nep"},
    {"Norwegian Nynorsk", "nn", "nno", "nno"},
    {"Bokmål, Norwegian", "nb", "nob", "nob"},
    {"Norwegian", "no", "nor", "nor"},
    {"Chichewa", "ny", "nya", "nya"},
    {"Occitan (post 1500)", "oc", "oci", "oci"},
    {"Ojibwa", "oj", "oji", "oji"},
    {"Oriya", "or", "ori", "ori"},
    {"Oromo", "om", "orm", "orm"},
    {"On Screen Display", "od", "osd", "osd"},
    {"Ossetian", "os", "oss", "oss"},
    {"Panjabi", "pa", "pan", "pan"},
    {"Persian", "fa", "fas", "per"},
    {"Pali", "pi", "pli", "pli"},
    {"Polish", "pl", "pol", "pol"},
    {"Portuguese", "pt", "por", "por"},
    {"Pushto", "ps", "pus", "pus"},
    {"Quechua", "qu", "que", "que"},
    {"Original audio", "", "qaa", "qaa"},
    {"Romansh", "rm", "roh", "roh"},
    {"Romanian", "ro", "ron", "rum"},
    {"Rundi", "rn", "run", "run"},
    {"Russian", "ru", "rus", "rus"},
    {"Sango", "sg", "sag", "sag"},
    {"Sanskrit", "sa", "san", "san"},
    {"Sinhala", "si", "sin", "sin"},
    {"Slovak", "sk", "slk", "slo"},
    {"Slovenian", "sl", "slv", "slv"},
    {"Northern Sami", "se", "sme", "sme"},
    {"Samoan", "sm", "smo", "smo"},
    {"Shona", "sn", "sna", "sna"},
    {"Sindhi", "sd", "snd", "snd"},
    {"Somali", "so", "som", "som"},
    {"Sotho, Southern", "st", "sot", "sot"},
    {"Spanish", "es", "spa", "spa"},
    {"Sardinian", "sc", "srd", "srd"},
    {"Serbian", "sr", "srp", "srp"},
    {"Swati", "ss", "ssw", "ssw"},
    {"Sundanese", "su", "sun", "sun"},
    {"Swahili", "sw", "swa", "swa"},
    {"Swedish", "sv", "swe", "swe"},
    {"Tahitian", "ty", "tah", "tah"},
    {"Tamil", "ta", "tam", "tam"},
    {"Tatar", "tt", "tat", "tat"},
    {"Telugu", "te", "tel", "tel"},
    {"Tajik", "tg", "tgk", "tgk"},
    {"Tagalog", "tl", "tgl", "tgl"},
    {"Thai", "th", "tha", "tha"},
    {"Tibetan", "bo", "bod", "tib"},
    {"Tigrinya", "ti", "tir", "tir"},
    {"Tonga (Tonga Islands)", "to", "ton", "ton"},
    {"Tswana", "tn", "tsn", "tsn"},
    {"Tsonga", "ts", "tso", "tso"},
    {"Turkmen", "tk", "tuk", "tuk"},
    {"Turkish", "tr", "tur", "tur"},
    {"Twi", "tw", "twi", "twi"},
    {"Uighur", "ug", "uig", "uig"},
    {"Ukrainian", "uk", "ukr", "ukr"},
    {"Urdu", "ur", "urd", "urd"},
    {"Uzbek", "uz", "uzb", "uzb"},
    {"Venda", "ve", "ven", "ven"},
    {"Vietnamese", "vi", "vie", "vie"},
    {"Volapük", "vo", "vol", "vol"},
    {"Welsh", "cy", "cym", "wel"},
    {"Walloon", "wa", "wln", "wln"},
    {"Wolof", "wo", "wol", "wol"},
    {"Xhosa", "xh", "xho", "xho"},
    {"Yiddish", "yi", "yid", "yid"},
    {"Yoruba", "yo", "yor", "yor"},
    {"Zhuang", "za", "zha", "zha"},
    {"Zulu", "zu", "zul", "zul"},
    {"2 channel", "", "2ch", "2ch"},
    {"DolbyDigital AC3", "dd", "dd", "dd "},
};
const int Iso639LanguageCount = sizeof Iso639LanguageTable / sizeof Iso639LanguageTable[0];

namespace {

// Copies at most size - 1 characters and then ends the text, so size must be at least 1: with size
// 4, "Afar" becomes "Afa".
void CopyWide(WCHAR* out, const char* text, size_t size) {
  size_t i = 0;
  for (; text[i] && i + 1 < size; i++) out[i] = static_cast<unsigned char>(text[i]);
  out[i] = 0;
}

}  // namespace

// Scans the table from the top and returns the name in the first row that matches. Mode 4 compares
// three letters with both three-letter codes of a row, so "fra" and "FRE" both give "French"; any
// other mode compares two letters with the two-letter code. The caller must provide three readable
// bytes in mode 4 and two otherwise.
const WCHAR* LookupIso639Language(const uint8_t* code, int mode) {
  static WCHAR result[33];
  char lower[4] = {};
  size_t n = mode == 4 ? 3 : 2;
  // The bytes are unsigned, so tolower gets a value from 0 to 255, as it requires. Digits and
  // blanks pass through unchanged, which the rows "2ch" and "dd " need.
  for (size_t i = 0; i < n; i++) lower[i] = static_cast<char>(std::tolower(code[i]));
  for (int r = 0; r < Iso639LanguageCount; r++) {
    const Iso639Language& l = Iso639LanguageTable[r];
    // strncmp also compares a terminator in third place, so the code "dd " hits its row only
    // through iso639_2B. Rows without a two-letter code are left out of the two-letter comparison,
    // or a code of zero bytes would match them.
    bool hit = mode == 4 ? std::strncmp(l.iso639_2T, lower, 3) == 0 || std::strncmp(l.iso639_2B, lower, 3) == 0
                         : l.iso639_1[0] && std::strncmp(l.iso639_1, lower, 2) == 0;
    if (hit) {
      CopyWide(result, l.name, 33);
      return result;
    }
  }
  // No row matched: the answer is the first two code bytes as they came, not lowered, so "XX"
  // stays "XX".
  result[0] = code[0];
  result[1] = code[1];
  result[2] = 0;
  return result;
}

// The parser passes the last byte of a language descriptor here. Values outside the cases keep the
// initial text, so the result is never NULL.
const WCHAR* AudioTypeText(uint32_t audio_type) {
  static WCHAR result[DESCRIPTOR_TEXT];
  const char* text = "";
  switch (audio_type) {
    case 1: text = "clean effects"; break;
    case 2: text = "hearing impaired"; break;
    case 3: text = "visual impaired commentary"; break;
    case 0x7F: text = "user private"; break;
  }
  CopyWide(result, text, DESCRIPTOR_TEXT);
  return result;
}

// The caller's buffer needs room for DESCRIPTOR_TEXT characters, the size CopyWide is given. A
// type outside the cases gets "UNKNOWN Audio", so the buffer is filled on every call.
void AudioStreamTypeName(uint32_t stream_type, WCHAR* text) {
  const char* name = "UNKNOWN Audio";
  switch (stream_type) {
    case 0x03: name = "MPEG-1 Audio"; break;
    case 0x04: name = "MPEG-2 Audio"; break;
    case 0x06: name = "H.222.0 Audio"; break;
    case 0x09: name = "H.222.1 Audio"; break;
    case 0x0F: name = "MPGE-2 AAC Audio"; break;
    case 0x11: name = "MPEG-4 AAC Audio"; break;
    case 0x81: name = "ATSC AC3 Audio"; break;
  }
  CopyWide(text, name, DESCRIPTOR_TEXT);
}

// A later descriptor overwrites the field an earlier one filled, and a field with no matching
// descriptor keeps what the caller put there. Example: the bytes 0A 04 'e' 'n' 'g' 03 hold a body
// of 4, which fits length 6 exactly, so language is set from "English" and audioType from the text
// for 3; then at becomes 6 and the loop ends.
void ParseStreamDescriptors(const uint8_t* d, uint32_t length, DescriptorTexts* texts) {
  if (!d) return;
  for (uint32_t at = 0; at + 2 <= length;) {
    uint32_t tag = d[at];
    uint32_t size = d[at + 1];
    const uint8_t* body = d + at + 2;
    // A body that runs past the end stops the walk before any of it is read, and texts found so
    // far stay. With length 6, a record at 0 with size 5 needs 7 bytes and is refused.
    if (at + 2 + size > length) break;
    switch (tag) {
      case 0x0A:  // ISO_639_language_descriptor
        // The lookup reads up to three bytes of the body, so a shorter one is skipped and both
        // texts stay as they were.
        if (size >= 3) {
          // Matched on three letters when it holds one language (length 4).
          const WCHAR* name = LookupIso639Language(body, static_cast<int>(size));
          // Copied at once because name points into the lookup's static buffer. wcsncpy pads with
          // zeros but does not write element DESCRIPTOR_TEXT - 1, so a text that fills all places
          // before it is terminated only if the caller zeroed that element.
          std::wcsncpy(texts->language, name, DESCRIPTOR_TEXT - 1);
          // For a single language the size is 4, and the last byte, body[3], follows the three
          // code letters.
          std::wcsncpy(texts->audioType, AudioTypeText(body[size - 1]), DESCRIPTOR_TEXT - 1);
        }
        break;
      case 0x56:  // teletext_descriptor
      case 0x59:  // subtitling_descriptor
        if (size >= 3) std::wcsncpy(texts->language, LookupIso639Language(body, 3), DESCRIPTOR_TEXT - 1);
        break;
      case 0x6A:  // AC-3_descriptor
        CopyWide(texts->ac3, "DVB AC-3", DESCRIPTOR_TEXT);
        break;
      default: break;
    }
    // Steps over the two header bytes and the body, so records with other tags are passed over as
    // well, and at grows by at least 2 even when the body is empty.
    at += 2 + size;
  }
}
