// The result texts the command-line program shows in its closing message.
#pragma once

namespace kiv {

// The text of a result code: the program's copy of the library's rows first
// (the command-line table of result_texts.h), then the front end's own;
// "Error message not found" for a code in neither. The text is copied into
// one static buffer, valid until the next call.
const char* GetErrorText(int code);

}  // namespace kiv
