#pragma once
// Stands for the Win32 message box. Styles and answers keep the Win32 numbers,
// so code that asks "Yes/No" reads the same as the behaviour it implements.
#include <string_view>

namespace qorva {

enum : unsigned {
    MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4,
    MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

inline unsigned buttonsOf(unsigned style) { return style & 0xF; }

// The safe answer for a style: the one a user who walks away would give.
inline int safeAnswer(unsigned style) {
    switch (buttonsOf(style)) {
    case MB_OKCANCEL: case MB_YESNOCANCEL: return IDCANCEL;
    case MB_YESNO: return IDNO;
    default: return IDOK;
    }
}

class UserPrompt {
public:
    virtual ~UserPrompt() = default;
    // Shows `text` (lines separated by CR LF) and returns the button pressed.
    virtual int show(std::string_view text, std::string_view caption, unsigned style) = 0;
};

}  // namespace qorva
