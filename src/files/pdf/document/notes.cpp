/*
 * Keeps the label texts as compile-time tables and fills the slots in them. note_texts scans the
 * table and hands back a reference to one entry, or to the English set when no code matches;
 * fill_placeholder then builds a new string from one of its patterns. The entries are views of
 * string literals in constant data, so what note_texts returns stays valid for the whole run and
 * may be read from several threads.
 */
#include "files/pdf/document/notes.hpp"

#include <array>
#include <utility>

namespace files::pdf {

namespace {

// The texts go by position, in the order of NoteTexts' fields. All are of one type, so two swapped
// texts would still compile. English has no row in kTables: "en" reaches it by matching nothing.
constexpr NoteTexts kEnglish{"Machine translation",
                             "Supplementary translation",
                             "Original page {}",
                             "Original pages {}",
                             "-",
                             "Check the original for retained text and reading order.",
                             "[See original]",
                             "(The same translation applies to this heading on original pages {}.)"};

// Named because two codes, "ja" and "ja(easy)", share it.
constexpr NoteTexts kJapanese{"機械翻訳", "補足訳文", "原本 {} ページ", "原本 {} ページ", "～",
                              "未翻訳の箇所や読み順は原本で確認してください。", "[原本参照]",
                              "（原本 {} ページの同じ見出しも同じ訳文）"};

// Keep the 14 in step with the rows: a missing row would leave an entry with an empty code, which
// an empty language would match and so get blank labels instead of English. The range joiner
// differs by row; the Arabic one is a word with its spaces.
constexpr std::array<std::pair<std::string_view, NoteTexts>, 14> kTables = {{
    {"ja", kJapanese},
    {"ja(easy)", kJapanese},
    {"zh-hans",
     {"机器翻译", "补充译文", "原文第 {} 页", "原文第 {} 页", "-", "未翻译的部分和阅读顺序请参照原文。",
      "[参见原文]", "（原文第 {} 页的相同标题也采用此译文）"}},
    {"zh-hant",
     {"機器翻譯", "補充譯文", "原文第 {} 頁", "原文第 {} 頁", "-", "未翻譯的部分與閱讀順序請參照原文。",
      "[參見原文]", "（原文第 {} 頁的相同標題也採用此譯文）"}},
    {"ko",
     {"기계 번역", "보충 번역", "원본 {}쪽", "원본 {}쪽", "-",
      "번역되지 않은 부분과 읽는 순서는 원본에서 확인하십시오.", "[원본 참조]",
      "(원본 {}쪽의 같은 제목에도 이 번역이 적용됩니다.)"}},
    {"es",
     {"Traducción automática", "Traducción complementaria", "Página original {}", "Páginas originales {}", "-",
      "Consulte el original para el texto no traducido y el orden de lectura.", "[Ver original]",
      "(Esta traducción se aplica también a este encabezado en las páginas originales {}.)"}},
    {"fr",
     {"Traduction automatique", "Traduction complémentaire", "Page originale {}", "Pages originales {}", "-",
      "Consultez l’original pour le texte non traduit et l’ordre de lecture.", "[Voir l’original]",
      "(Cette traduction s’applique aussi à ce titre aux pages originales {}.)"}},
    {"de",
     {"Maschinelle Übersetzung", "Ergänzende Übersetzung", "Originalseite {}", "Originalseiten {}", "-",
      "Nicht übersetzten Text und die Lesereihenfolge bitte im Original prüfen.", "[Siehe Original]",
      "(Diese Übersetzung gilt auch für diese Überschrift auf den Originalseiten {}.)"}},
    {"pt",
     {"Tradução automática", "Tradução complementar", "Página original {}", "Páginas originais {}", "-",
      "Confira no original o texto não traduzido e a ordem de leitura.", "[Ver original]",
      "(Esta tradução também vale para este título nas páginas originais {}.)"}},
    {"ar",
     {"ترجمة آلية", "ترجمة تكميلية", "الصفحة الأصلية {}", "الصفحات الأصلية من {}", " إلى ",
      "راجع المستند الأصلي للنص غير المترجم وترتيب القراءة.", "[انظر الأصل]",
      "(تنطبق هذه الترجمة أيضًا على هذا العنوان في الصفحات الأصلية {}.)"}},
    {"hi",
     {"मशीन अनुवाद", "पूरक अनुवाद", "मूल पृष्ठ {}", "मूल पृष्ठ {}", "-",
      "बिना अनुवाद वाले पाठ और पढ़ने के क्रम के लिए मूल दस्तावेज़ देखें।", "[मूल देखें]",
      "(यही अनुवाद मूल पृष्ठ {} के इस शीर्षक पर भी लागू है।)"}},
    {"th",
     {"คำแปลด้วยเครื่อง", "คำแปลเสริม", "ต้นฉบับหน้า {}", "ต้นฉบับหน้า {}", "-",
      "ดูต้นฉบับสำหรับข้อความที่ไม่ได้แปลและลำดับการอ่าน", "[ดูต้นฉบับ]",
      "(ใช้คำแปลเดียวกันกับหัวข้อนี้ในต้นฉบับหน้า {})"}},
    {"bn",
     {"যান্ত্রিক অনুবাদ", "পরিপূরক অনুবাদ", "মূল পৃষ্ঠা {}", "মূল পৃষ্ঠা {}", "-",
      "অনুবাদ না হওয়া পাঠ ও পড়ার ক্রমের জন্য মূল নথি দেখুন।", "[মূল নথি দেখুন]",
      "(মূল নথির {} পৃষ্ঠায় এই শিরোনামের অনুবাদও একই।)"}},
    {"id",
     {"Terjemahan mesin", "Terjemahan tambahan", "Halaman asli {}", "Halaman asli {}", "-",
      "Periksa dokumen asli untuk teks yang tidak diterjemahkan dan urutan baca.",
      "[Lihat dokumen asli]",
      "(Terjemahan ini juga berlaku untuk judul ini di halaman asli {}.)"}},
}};

}  // namespace

const NoteTexts& note_texts(std::string_view language) {
  // Bound by reference, because the function returns `table` itself; a copy would be gone on
  // return.
  for (const auto& [code, table] : kTables)
    if (code == language) return table;
  return kEnglish;
}

// With "Original page {}" and "3", the slot is found at 14: the 14 characters before it are
// copied, then "3", and the search goes on at 16, the end.
std::string fill_placeholder(std::string_view pattern, std::string_view value) {
  std::string out;
  for (std::size_t pos = 0;;) {
    const std::size_t at = pattern.find("{}", pos);
    // `pos` may equal the pattern's length, where substr gives an empty view. A pattern without a
    // slot comes back unchanged.
    if (at == std::string_view::npos) return out.append(pattern.substr(pos));
    out.append(pattern.substr(pos, at - pos)).append(value);
    // Only the pattern is searched, so a "{}" inside the value is copied as it stands and cannot
    // keep the loop going.
    pos = at + 2;
  }
}

}  // namespace files::pdf
