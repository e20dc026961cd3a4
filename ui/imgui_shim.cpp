// The shim's fonts (four baked sizes in place of sized fonts) and its wrappers of ImGui's
// internal API.
#include "ui/imgui_shim.h"

#include <imgui_internal.h>

#include <array>
#include <cmath>

#include "ui/font_data.h"

namespace ui::shim {
namespace {

// g_fonts runs parallel to this array, and BuildFonts makes entry 0 the default font.
constexpr std::array<float, 4> kSizes = {kFontBase, kFontTitle, kFontOverlay, kFontBadge};
std::array<ImFont*, 4> g_fonts{};

}  // namespace

void BuildFonts(float ui_scale, float framebuffer_scale) {
  // The negated test also catches NaN, which would otherwise reach the bake size and the division
  // below.
  if (!(framebuffer_scale > 0)) framebuffer_scale = 1;
  ImGuiIO& io = ImGui::GetIO();
  // Clear destroys the old fonts, so the pointers in g_fonts dangle until the loop has replaced
  // them; no font may be in use here.
  io.Fonts->Clear();
  const std::span<const uint8_t> bytes = RobotoMedium();
  for (size_t i = 0; i < kSizes.size(); ++i) {
    ImFontConfig config;
    // The bytes are part of the program's read-only data, so the atlas must not free them.
    config.FontDataOwnedByAtlas = false;
    // ImGui takes a non-const pointer but never writes through it when it doesn't own the data.
    g_fonts[i] = io.Fonts->AddFontFromMemoryTTF(const_cast<uint8_t*>(bytes.data()),
                                                static_cast<int>(bytes.size()),
                                                kSizes[i] * ui_scale * framebuffer_scale, &config);
    // With a UI scale of 1 and a framebuffer scale of 2, the base font is baked at 42 pixels and
    // drawn at half that, 21 points.
    g_fonts[i]->Scale = 1.0f / framebuffer_scale;
  }
  io.Fonts->Build();
  io.FontDefault = g_fonts[0];
}

void PushFontSize(float size) {
  size_t best = 0;
  for (size_t i = 1; i < kSizes.size(); ++i) {
    // Takes the nearest base size, the earlier entry on a tie: 18 is 3 away from 21 and 2 away
    // from 16, so it gets the 16 font.
    if (std::fabs(kSizes[i] - size) < std::fabs(kSizes[best] - size)) best = i;
  }
  ImGui::PushFont(g_fonts[best]);
}

void PopFontSize() { ImGui::PopFont(); }

float FontAscent() {
  const ImFont* font = ImGui::GetFont();
  // Ascent is in baked pixels; current size over baked size turns it into points, so a font baked
  // at 42 and shown at 21 halves it.
  return font->Ascent * ImGui::GetFontSize() / font->FontSize;
}

float CapitalBottom() {
  const ImFont* font = ImGui::GetFont();
  // The lookup without fallback gives null for a missing "H" instead of some other glyph's bottom
  // edge.
  const ImFontGlyph* glyph = font->FindGlyphNoFallback('H');
  const float baked = glyph != nullptr ? glyph->Y1 : font->Ascent;
  return baked * ImGui::GetFontSize() / font->FontSize;
}

void KeepNavCursorVisible() {
  if (GImGui != nullptr) GImGui->NavDisableHighlight = false;
}

void PushItemNoNav(bool no_nav) { ImGui::PushItemFlag(ImGuiItemFlags_NoNav, no_nav); }
void PopItemFlag() { ImGui::PopItemFlag(); }
// The id is tied to the current window, so this belongs between the Begin and End of the window
// that holds the item.
void SetFocusID(ImGuiID id) { ImGui::SetFocusID(id, ImGui::GetCurrentWindow()); }
void ScrollToItemKeepVisibleY() { ImGui::ScrollToItem(ImGuiScrollFlags_KeepVisibleEdgeY); }
void CloseAllPopups() { ImGui::ClosePopupToLevel(0, true); }
ImGuiID GetItemID() { return ImGui::GetItemID(); }

bool BeginChildBorderedFlattened(const char* id, const ImVec2& size) {
  return ImGui::BeginChild(id, size, true, ImGuiWindowFlags_NavFlattened);
}

void IndeterminateProgressBar(const ImVec2& size_arg) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const ImGuiContext& g = *GImGui;
  const ImGuiStyle& style = g.Style;
  const ImVec2 pos = window->DC.CursorPos;
  const ImVec2 size = ImGui::CalcItemSize(size_arg, ImGui::CalcItemWidth(), g.FontSize + style.FramePadding.y * 2);
  ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  ImGui::ItemSize(size, style.FramePadding.y);
  // ItemSize has already moved the layout on, so a bar that is clipped away still takes up its
  // space.
  if (!ImGui::ItemAdd(bb, 0)) return;
  ImGui::RenderFrame(bb.Min, bb.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), true, style.FrameRounding);
  bb.Expand(ImVec2(-style.FrameBorderSize, -style.FrameBorderSize));
  // A fifth of the bar, entering at the left and leaving at the right, once every 1.5 s.
  constexpr float kBlock = 0.2f;
  // The block's left edge runs from -0.2 to 1.0, a path of 1.2 at 0.8 per second. At 1 s it is
  // 0.6, so the block covers 0.6 to 0.8; the clamps cut off what lies outside the bar.
  const float at = std::fmod(static_cast<float>(g.Time) * 0.8f, 1.0f + kBlock) - kBlock;
  const float from = ImClamp(at, 0.0f, 1.0f);
  const float to = ImClamp(at + kBlock, 0.0f, 1.0f);
  window->DrawList->AddRectFilled(ImVec2(ImLerp(bb.Min.x, bb.Max.x, from), bb.Min.y),
                                  ImVec2(ImLerp(bb.Min.x, bb.Max.x, to), bb.Max.y),
                                  ImGui::GetColorU32(ImGuiCol_PlotHistogram), style.FrameRounding);
}

void LogToBuffer() { ImGui::LogToBuffer(); }
// The pointer is into ImGui's own buffer, which StopLog clears, so read or copy the text first.
const char* LoggedText() { return GImGui->LogBuffer.c_str(); }
void StopLog() { ImGui::LogFinish(); }

void DrawListText(ImDrawList* list, const ImVec2& pos, ImU32 color, const char* begin, const char* end) {
  list->AddText(pos, color, begin, end);
  // AddText on a draw list goes past ImGui's logging, so the text is handed to the log separately.
  if (GImGui->LogEnabled) ImGui::LogRenderedText(&pos, begin, end);
}

}  // namespace ui::shim
