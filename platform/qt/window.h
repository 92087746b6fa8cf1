#pragma once

// Window services the window expects from its platform: top-most windows,
// the skin, and twip geometry.

#include <QRect>
#include <QString>

class QWidget;

namespace platform {

inline constexpr long HWND_TOPMOST = -1;
inline constexpr long HWND_NOTOPMOST = -2;
inline constexpr unsigned SWP_NOSIZE = 1;
inline constexpr unsigned SWP_NOMOVE = 2;

// Only the z-order part is carried out: top-most or not. Moving and sizing
// are honoured unless SWP_NOMOVE / SWP_NOSIZE say otherwise.
int SetWindowPos(QWidget* window, long insertAfter, int x, int y, int cx, int cy, unsigned flags);

// Loads the skin file from the current folder as the application's style
// sheet; when the current folder has none, the installed copy in
// PREFIX/share/norvel-seal beside the program's PREFIX/bin is used.
// Returns 1 when it was applied, 0 when there is no such file.
int SkinH_AttachEx(const char* skinFile, const char* password);

// Where the installed copy of a skin file is looked for.
QString installedSkinPath(const QString& skinFile);

// 15 twips make one logical pixel; Qt's high-DPI scaling maps logical
// pixels to the screen, so the window keeps its proportions on any DPI.
int twips(int t);
QRect twipsRect(int left, int top, int width, int height);

} // namespace platform
