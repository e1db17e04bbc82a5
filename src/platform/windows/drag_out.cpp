/*
 * Drags a file out of the program with OLE drag and drop. drag starts a thread, builds a data
 * object with the file path and any pictures, attaches the preview and runs DoDragDrop, then waits
 * for the thread. The drop target asks the data object for formats, and each request gets a fresh
 * copy of the stored bytes. The preview must be set before the drag starts, because the shell's
 * helper stores its own formats in that same data object.
 */
#include "platform/windows/drag_out.h"

// After windows.h, which they need.
#include <shlobj.h>
#include <shobjidl.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/windows/desktop.h"
#include "platform/windows/text.h"

// The shell's drag helper: declared by no header of mingw-w64, defined in its uuid library.
extern "C" const CLSID CLSID_DragDropHelper;

namespace vantle::win {
namespace {

// The one shape in which items are offered: content, as a global memory block.
FORMATETC format_of(UINT cf) {
  return FORMATETC{static_cast<CLIPFORMAT>(cf), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

HGLOBAL copy_block(const std::string& bytes) {
  // A movable block of size zero could not be locked, so empty data gets one byte.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.empty() ? 1 : bytes.size());
  if (!h) return nullptr;
  if (void* p = GlobalLock(h)) {
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
  }
  GlobalFree(h);
  return nullptr;
}

// CF_HDROP: a DROPFILES header, then the wide path, then the empty name
// that ends the list.
std::string drop_files(const std::string& path) {
  std::wstring wide = widen(path);
  DROPFILES head{};
  head.pFiles = sizeof head;
  head.fWide = TRUE;
  std::string out(reinterpret_cast<const char*>(&head), sizeof head);
  // The size takes in the string's own terminator, and the next line adds the empty name. For
  // "C:\a" that is 20 bytes of header, 10 of path and 2 of end mark, 32 in all.
  out.append(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * sizeof(wchar_t));
  out.append(sizeof(wchar_t), '\0');
  return out;
}

class DragData final : public IDataObject {
 public:
  // The path is offered in every drag; the pictures only when the request has them, for targets
  // that take an image rather than a file.
  explicit DragData(const platform::DragRequest& req) {
    items_.push_back({CF_HDROP, drop_files(req.path)});
    if (!req.png.empty()) items_.push_back({png_clipboard_format(), req.png});
    // A BMP file without its file header is the clipboard's bitmap.
    if (req.bmp.size() > 14 && req.bmp[0] == 'B' && req.bmp[1] == 'M')
      items_.push_back({CF_DIB, req.bmp.substr(14)});
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
      *out = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    // The count starts at 1 for whoever created the object, so that creator must call Release once
    // and must not use delete.
    if (n == 0) delete this;
    return n;
  }

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* fmt, STGMEDIUM* medium) override {
    if (!fmt || !medium) return E_INVALIDARG;
    const Item* item = find(*fmt);
    if (!item) return DV_E_FORMATETC;
    HGLOBAL h = copy_block(item->bytes);
    if (!h) return E_OUTOFMEMORY;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = h;
    // With no release object named, the receiver owns the block and frees it through
    // ReleaseStgMedium. That is why it gets a copy and not the stored bytes.
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* fmt) override {
    if (!fmt) return E_INVALIDARG;
    return find(*fmt) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    // Tells the caller that the format it asked about is already the canonical one.
    if (out) out->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
  }
  // The shell's drag helper keeps the preview in the data object itself.
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC* fmt, STGMEDIUM* medium, BOOL release) override {
    if (!fmt || !medium) return E_INVALIDARG;
    if (fmt->tymed != TYMED_HGLOBAL || medium->tymed != TYMED_HGLOBAL) return DV_E_TYMED;
    std::string bytes;
    if (const void* p = GlobalLock(medium->hGlobal)) {
      // Copied before the medium is released. On the error returns above and below the medium is
      // left alone, since ownership passes to us only when the call succeeds.
      bytes.assign(static_cast<const char*>(p), GlobalSize(medium->hGlobal));
      GlobalUnlock(medium->hGlobal);
    } else {
      return E_INVALIDARG;
    }
    if (release) ReleaseStgMedium(medium);
    // Each format is held once: setting it again replaces the bytes, and a new one joins the list
    // and is then found by GetData and EnumFormatEtc.
    for (auto& i : items_)
      if (i.format == fmt->cfFormat) {
        i.bytes = std::move(bytes);
        return S_OK;
      }
    items_.push_back({fmt->cfFormat, std::move(bytes)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (direction != DATADIR_GET) return E_NOTIMPL;
    std::vector<FORMATETC> fmts;
    for (auto& i : items_) fmts.push_back(format_of(i.format));
    // The enumerator keeps its own copy of the array, so the local vector may go.
    return SHCreateStdEnumFmtEtc(static_cast<UINT>(fmts.size()), fmts.data(), out);
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }

 private:
  struct Item {
    UINT format;
    std::string bytes;
  };
  const Item* find(const FORMATETC& f) const {
    // tymed is a set of flags, so a caller that accepts several kinds of storage still matches as
    // long as global memory is among them.
    if (!(f.tymed & TYMED_HGLOBAL) || f.dwAspect != DVASPECT_CONTENT) return nullptr;
    for (auto& i : items_)
      if (i.format == f.cfFormat) return &i;
    return nullptr;
  }
  // Atomic because COM may call AddRef and Release from different threads.
  std::atomic<ULONG> refs_{1};
  std::vector<Item> items_;
};

// The left button carries the drag: its release drops, Esc cancels.
class DragSource final : public IDropSource {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropSource)) {
      *out = static_cast<IDropSource*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the drag's stack.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  // The counts are fixed and nothing is deleted; the object ends with the scope in drag, after
  // DoDragDrop has returned.
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override {
    // Esc is looked at first, so it cancels even when the button is released at the same moment.
    if (escape) return DRAGDROP_S_CANCEL;
    if (!(keys & MK_LBUTTON)) return DRAGDROP_S_DROP;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

// The preview under the pointer through the shell's drag helper; the drag
// goes on without one where the system has no helper.
IDragSourceHelper* set_preview(IDataObject* data, const platform::DragRequest& req) {
  const int w = req.preview_w, h = req.preview_h;
  // The pixels must fill the picture exactly at 4 bytes each: 200 by 100 needs 80000 bytes. This
  // check also keeps the memcpy below within the bitmap.
  if (w <= 0 || h <= 0 || req.preview.size() != std::size_t(w) * h * 4) return nullptr;
  IDragSourceHelper* helper = nullptr;
  if (FAILED(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IDragSourceHelper, reinterpret_cast<void**>(&helper))))
    return nullptr;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // rows top down, as given
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp) {
    helper->Release();
    return nullptr;
  }
  std::memcpy(bits, req.preview.data(), req.preview.size());
  SHDRAGIMAGE image{};
  image.sizeDragImage = {w, h};
  // The pointer holds the picture at its middle: 200 by 100 gives the point 100, 50.
  image.ptOffset = {w / 2, h / 2};
  image.hbmpDragImage = bmp;
  image.crColorKey = CLR_NONE;
  // Taken by the helper when it succeeds.
  if (FAILED(helper->InitializeFromBitmap(&image, data))) {
    DeleteObject(bmp);
    helper->Release();
    return nullptr;
  }
  // The caller releases the helper, which drag does after the drop has ended.
  return helper;
}

}  // namespace

// Returns the object with one reference, which belongs to the caller.
IDataObject* make_drag_data(const platform::DragRequest& req) {
  return new DragData(req);
}

Result<bool> OleDragOut::drag(const platform::DragRequest& req) {
  Result<bool> result = false;
  // OLE wants a single-threaded apartment, whatever the caller's thread has set up.
  std::thread([&] {
    HRESULT init = OleInitialize(nullptr);
    if (FAILED(init)) {
      result = fail(error_text(static_cast<DWORD>(init)));
      return;
    }
    IDataObject* data = make_drag_data(req);
    IDragSourceHelper* preview = set_preview(data, req);
    DragSource source;
    DWORD effect = DROPEFFECT_NONE;
    // Copy and link are the effects offered, not move, so the target is not invited to take the
    // original away.
    HRESULT hr = DoDragDrop(data, &source, DROPEFFECT_COPY | DROPEFFECT_LINK, &effect);
    if (preview) preview->Release();
    // Both objects are released before OleUninitialize, while the apartment is still there.
    data->Release();
    OleUninitialize();
    // A drop counts as true only if the target took something: a release over a place that accepts
    // nothing leaves DROPEFFECT_NONE and gives false, as Esc does. Other codes are errors.
    if (hr == DRAGDROP_S_DROP)
      result = effect != DROPEFFECT_NONE;
    else if (hr == DRAGDROP_S_CANCEL)
      result = false;
    else
      result = fail(error_text(static_cast<DWORD>(hr)));
  }).join();
  return result;
}

}  // namespace vantle::win
