// The 42 static codebooks of the one configuration (44.1 kHz stereo at
// quality 40), in set-up header order: 12 floor 0 books, 15 floor 1 books,
// the short residue's partition book, 13 stage books, the long residue's
// partition book. Generated into books_table.cpp by gen_books.
#pragma once

#include "tools/oggenc/codebook.h"

enum { VENC_BOOKS = 42 };
extern const venc_static_book venc_books[VENC_BOOKS];
