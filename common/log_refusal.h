// The sentence of a refusal whose printed lines say it otherwise (a check's
// own message, then what it adds on lines of their own): noted as
// log_refusal (log.h) notes it, not printed.
#pragma once

void log_refusal_sentence(const char* format, ...) __attribute__((format(printf, 1, 2)));
