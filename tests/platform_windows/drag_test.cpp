// Dragging a file out: what the data object offers (the file as CF_HDROP,
// the picture as PNG and as a bitmap), and drags under Wine on a private
// display: one released over a window that takes files, one with no button
// held.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "drop_target.h"
#include "platform/windows/drag_out.h"
#include "platform/windows/text.h"
#include "win_test_util.h"

namespace vantle::win {
namespace {

using test::win::dropped_files;
using test::win::DropWindow;
using test::win::eventually;
using test::win::mouse;
using namespace std::chrono_literals;

struct Com {
  Com() { OleInitialize(nullptr); }
  ~Com() { OleUninitialize(); }
};

std::string bytes_of(IDataObject* data, UINT format) {
  FORMATETC f{static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM m{};
  if (FAILED(data->GetData(&f, &m))) return "<none>";
  std::string out(static_cast<const char*>(GlobalLock(m.hGlobal)), GlobalSize(m.hGlobal));
  GlobalUnlock(m.hGlobal);
  ReleaseStgMedium(&m);
  return out;
}

platform::DragRequest request(std::string path, std::string png = {}, std::string bmp = {}) {
  platform::DragRequest r;
  r.path = std::move(path);
  r.png = std::move(png);
  r.bmp = std::move(bmp);
  return r;
}

std::vector<UINT> offered(IDataObject* data) {
  std::vector<UINT> out;
  IEnumFORMATETC* e = nullptr;
  if (FAILED(data->EnumFormatEtc(DATADIR_GET, &e))) return out;
  FORMATETC f;
  while (e->Next(1, &f, nullptr) == S_OK) out.push_back(f.cfFormat);
  e->Release();
  return out;
}

TEST(DragData, OffersTheFileAndThePicture) {
  Com com;
  const UINT png = RegisterClipboardFormatW(L"PNG");
  std::string dib = std::string("\x28\0\0\0", 4) + std::string(36, '\x01');
  struct Case {
    const char* name;
    platform::DragRequest req;
    std::vector<UINT> formats;
  };
  std::vector<Case> cases = {
      {"file only", request("C:\\shots\\снимок 1.png"), {CF_HDROP}},
      {"png and bmp",
       request("C:\\shots\\a b.png", "\x89PNG-bytes", "BM" + std::string(12, '\0') + dib),
       {CF_HDROP, png, CF_DIB}},
      // Not a BMP file: no bitmap is offered rather than a broken one.
      {"bad bmp", request("C:\\x.png", "", "XX-not-a-bmp"), {CF_HDROP}},
  };
  for (auto& c : cases) {
    IDataObject* data = make_drag_data(c.req);
    EXPECT_EQ(offered(data), c.formats) << c.name;
    EXPECT_EQ(dropped_files(data), std::vector<std::string>{c.req.path}) << c.name;
    if (!c.req.png.empty()) {
      EXPECT_EQ(bytes_of(data, png), c.req.png) << c.name;
    }
    if (c.formats.back() == CF_DIB) {
      EXPECT_EQ(bytes_of(data, CF_DIB), dib) << c.name;
    }
    FORMATETC text{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    EXPECT_EQ(data->QueryGetData(&text), DV_E_FORMATETC) << c.name;
    FORMATETC stream{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
    EXPECT_EQ(data->QueryGetData(&stream), DV_E_FORMATETC) << c.name;
    EXPECT_EQ(data->Release(), 0u) << c.name;
  }
}

// The shell's drag helper keeps the preview in the data object: what it sets
// is given back, a second value of a format replaces the first.
TEST(DragData, KeepsWhatTheDragHelperSetsOnIt) {
  Com com;
  IDataObject* data = make_drag_data(request("C:\\a.png"));
  const UINT bits = RegisterClipboardFormatW(L"VantleTestPreviewBits");
  auto set = [&](const std::string& bytes, DWORD tymed = TYMED_HGLOBAL) {
    FORMATETC f{static_cast<CLIPFORMAT>(bits), nullptr, DVASPECT_CONTENT, -1, tymed};
    STGMEDIUM m{};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(m.hGlobal), bytes.data(), bytes.size());
    GlobalUnlock(m.hGlobal);
    HRESULT hr = data->SetData(&f, &m, TRUE);
    if (FAILED(hr)) ReleaseStgMedium(&m);
    return hr;
  };
  EXPECT_EQ(set("first"), S_OK);
  EXPECT_EQ(bytes_of(data, bits), "first");
  EXPECT_EQ(set("second"), S_OK);
  EXPECT_EQ(bytes_of(data, bits), "second");
  EXPECT_EQ(offered(data), (std::vector<UINT>{CF_HDROP, bits}));
  EXPECT_EQ(set("stream", TYMED_ISTREAM), DV_E_TYMED);
  EXPECT_EQ(bytes_of(data, bits), "second");
  EXPECT_EQ(data->Release(), 0u);
}

TEST(WindowedDrag, ReleasedOverAWindowThatTakesFiles) {
  DropWindow window({100, 100, 400, 300});
  ASSERT_TRUE(eventually([&] { return IsWindowVisible(window.thread.window()) != FALSE; }));
  SetCursorPos(200, 200);
  mouse(MOUSEEVENTF_LEFTDOWN);
  ASSERT_TRUE(eventually([] { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; }));
  // The user lets go over the window once the drag has come over it.
  bool over = false;
  std::thread user([&] { over = test::win::drop_when_over(window.target, {200, 200}); });
  platform::DragRequest req = request("C:\\shots\\shot-1.png");
  // With a preview under the pointer (2x2, half-transparent grey).
  req.preview_w = req.preview_h = 2;
  req.preview.assign(16, 0x80);
  auto dropped = OleDragOut().drag(req);
  user.join();
  EXPECT_TRUE(over);
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_TRUE(*dropped);
  EXPECT_EQ(window.target.files(), std::vector<std::string>{req.path});
}

TEST(WindowedDrag, NoButtonHeldEndsWithoutADrop) {
  mouse(MOUSEEVENTF_LEFTUP);
  ASSERT_TRUE(eventually([] { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) == 0; }));
  SetCursorPos(5, 5);
  auto t0 = std::chrono::steady_clock::now();
  auto dropped = OleDragOut().drag(request("C:\\shots\\shot-2.png"));
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_FALSE(*dropped);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

}  // namespace
}  // namespace vantle::win
