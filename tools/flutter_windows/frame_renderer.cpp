// The development engine's frame renderer: a dark launcher-like surface
// with the title and the live log of the scripted UI's calls, drawn with GDI
// into the view's off-screen bitmap, which WM_PAINT then shows.
#include <windows.h>

#include <string>

#include "tools/flutter_windows/view_state.h"
#include "util/win_handles.h"

namespace tw::dev_engine {
namespace {

constexpr COLORREF kBackground = RGB(0x10, 0x0E, 0x15);
constexpr COLORREF kTitleColor = RGB(0xFF, 0xB3, 0x29);
constexpr COLORREF kTextColor = RGB(0xFF, 0xED, 0xC6);

}  // namespace

// Redraws the whole frame on every call into the controller's cached bitmap. The final
// InvalidateRect passes FALSE so the background is not erased before WM_PAINT copies the bitmap.
void Render(FlutterDesktopViewController* controller) {
  RECT client{};
  ::GetClientRect(controller->view.hwnd, &client);
  // A minimized window can report a 0 by 0 client area; clamping keeps the bitmap at least 1 by 1.
  const int width = client.right > 0 ? client.right : 1;
  const int height = client.bottom > 0 ? client.bottom : 1;
  tw::WindowDc screen(controller->view.hwnd);
  // The bitmap is rebuilt only when it is missing or the size changed. Example: a resize from 800
  // by 600 to 1024 by 768 replaces it, and a repaint at the same size reuses it.
  if (!controller->frame || controller->frame_width != width ||
      controller->frame_height != height) {
    // Made compatible with the window DC, not the memory DC, because a fresh memory DC's
    // compatible bitmap is monochrome.
    controller->frame.reset(::CreateCompatibleBitmap(screen.get(), width, height));
    controller->frame_width = width;
    controller->frame_height = height;
  }
  tw::UniqueMemoryDc dc(::CreateCompatibleDC(screen.get()));
  // Declared after the memory DC, so it is destroyed first and restores the DC's previous bitmap
  // before the DC is deleted.
  tw::GdiSelection bitmap(dc.get(), controller->frame.get());
  {
    tw::UniqueBrush background(::CreateSolidBrush(kBackground));
    RECT all{0, 0, width, height};
    ::FillRect(dc.get(), &all, background.get());
  }
  ::SetBkMode(dc.get(), TRANSPARENT);

  // A negative height asks GDI for that character height in pixels rather than cell height.
  tw::UniqueFont title_font(::CreateFontW(-32, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE,
                                          DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                          DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Segoe UI"));
  tw::UniqueFont log_font(::CreateFontW(-14, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                        DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Consolas"));
  {
    tw::GdiSelection font(dc.get(), title_font.get());
    ::SetTextColor(dc.get(), kTitleColor);
    RECT title_rect{24, 16, width - 24, 64};
    ::DrawTextW(dc.get(), L"Tidewarden Launcher", -1, &title_rect,
                DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
  }
  {
    tw::GdiSelection font(dc.get(), log_font.get());
    ::SetTextColor(dc.get(), kTextColor);
    // Log lines are drawn in 18-pixel rows starting at 80. Example: three lines land at 80, 98 and
    // 116. Rows past the bottom are clipped, and long lines end in an ellipsis.
    int y = 80;
    for (const std::wstring& line : controller->log) {
      RECT line_rect{24, y, width - 24, y + 18};
      ::DrawTextW(dc.get(), line.c_str(), -1, &line_rect,
                  DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
      y += 18;
    }
  }
  ::InvalidateRect(controller->view.hwnd, nullptr, FALSE);
}

}  // namespace tw::dev_engine
