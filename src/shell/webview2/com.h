// The WebView2 interfaces the host calls or implements, declared by hand from
// Microsoft's public WebView2 Win32 reference; no SDK header is used.
//
// Each interface is a C-style table of function pointers so that the place of every
// method in it can be checked at compile time: the methods the host calls or
// implements have a name and a static_assert on their zero-based slot (IUnknown's
// three come first); the ones it never touches are unnamed placeholders that only keep
// the count right. The slots were cross-checked against the bindings generated from
// Microsoft's metadata (docs.rs: webview2-com-sys) and two hand-written bindings
// (docs.rs: webview2-sys; github: wailsapp/go-webview2). The fake runtime in the tests
// shares these declarations, so it cannot prove them; only the real runtime can.
#pragma once

#include <objidl.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace tallowby::shell::webview2::com {

using Slot = void*;  // a method the host never calls

struct EventToken {
  std::int64_t value;
};

// The methods every COM interface starts with.
template <class Self>
struct UnknownSlots {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self* self, REFIID iid, void** object);
  ULONG(STDMETHODCALLTYPE* AddRef)(Self* self);
  ULONG(STDMETHODCALLTYPE* Release)(Self* self);
};

// Every interface is a pointer to its table, as COM lays it out. A table holds
// IUnknown's methods as a first member rather than a base, so that it stays a
// standard-layout type whose slots offsetof may measure.
template <class Table>
struct Interface {
  const Table* table;
};

#define TALLOWBY_SLOT(Table, method, index) \
  static_assert(offsetof(Table, method) / sizeof(void*) == (index), #method)

struct Settings;
struct WebView;
struct Controller;
struct Environment;
// The host only hands a response it made back to the engine.
struct WebResourceResponse;
struct WebResourceResponseTable {
  UnknownSlots<WebResourceResponse> unknown;
};
struct WebResourceResponse : Interface<WebResourceResponseTable> {};

// ---- Handlers: implemented by the host, each with the one method Invoke ----------

template <class Self, class... Args>
struct HandlerTable {
  UnknownSlots<Self> unknown;
  HRESULT(STDMETHODCALLTYPE* Invoke)(Self* self, Args... args);
};

struct EnvironmentCompletedHandler;
struct ControllerCompletedHandler;
struct ScriptAddedHandler;
struct WebMessageReceivedHandler;
struct NavigationStartingHandler;
struct NewWindowRequestedHandler;
struct WebResourceRequestedHandler;
struct ProcessFailedHandler;
struct AcceleratorKeyPressedHandler;
struct WebMessageReceivedEventArgs;
struct NavigationStartingEventArgs;
struct NewWindowRequestedEventArgs;
struct WebResourceRequestedEventArgs;
struct ProcessFailedEventArgs;
struct AcceleratorKeyPressedEventArgs;

struct EnvironmentCompletedHandler
    : Interface<HandlerTable<EnvironmentCompletedHandler, HRESULT, Environment*>> {};
struct ControllerCompletedHandler
    : Interface<HandlerTable<ControllerCompletedHandler, HRESULT, Controller*>> {};
struct ScriptAddedHandler : Interface<HandlerTable<ScriptAddedHandler, HRESULT, LPCWSTR>> {};
struct WebMessageReceivedHandler
    : Interface<HandlerTable<WebMessageReceivedHandler, WebView*, WebMessageReceivedEventArgs*>> {};
struct NavigationStartingHandler
    : Interface<HandlerTable<NavigationStartingHandler, WebView*, NavigationStartingEventArgs*>> {};
struct NewWindowRequestedHandler
    : Interface<HandlerTable<NewWindowRequestedHandler, WebView*, NewWindowRequestedEventArgs*>> {};
struct WebResourceRequestedHandler
    : Interface<
          HandlerTable<WebResourceRequestedHandler, WebView*, WebResourceRequestedEventArgs*>> {};
struct ProcessFailedHandler
    : Interface<HandlerTable<ProcessFailedHandler, WebView*, ProcessFailedEventArgs*>> {};
// Raised by the controller, not the view.
struct AcceleratorKeyPressedHandler
    : Interface<HandlerTable<AcceleratorKeyPressedHandler, Controller*,
                             AcceleratorKeyPressedEventArgs*>> {};

TALLOWBY_SLOT(HandlerTable<EnvironmentCompletedHandler>, Invoke, 3);

// The handlers' interface identifiers, which QueryInterface answers to.
// ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler
inline constexpr GUID kEnvironmentCompletedHandlerId = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// ICoreWebView2CreateCoreWebView2ControllerCompletedHandler
inline constexpr GUID kControllerCompletedHandlerId = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
// ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler
inline constexpr GUID kScriptAddedHandlerId = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
// ICoreWebView2WebMessageReceivedEventHandler
inline constexpr GUID kWebMessageReceivedHandlerId = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
// ICoreWebView2NavigationStartingEventHandler
inline constexpr GUID kNavigationStartingHandlerId = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
// ICoreWebView2NewWindowRequestedEventHandler
inline constexpr GUID kNewWindowRequestedHandlerId = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
// ICoreWebView2WebResourceRequestedEventHandler
inline constexpr GUID kWebResourceRequestedHandlerId = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
// ICoreWebView2ProcessFailedEventHandler
inline constexpr GUID kProcessFailedHandlerId = {
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
// ICoreWebView2AcceleratorKeyPressedEventHandler
inline constexpr GUID kAcceleratorKeyPressedHandlerId = {
    0xb29c7e28, 0xfa79, 0x41a8, {0x8e, 0x44, 0x65, 0x81, 0x1c, 0x76, 0xdc, 0xb2}};

// ---- ICoreWebView2Environment ----------------------------------------------------

struct EnvironmentTable {
  UnknownSlots<Environment> unknown;
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)
  (Environment* self, HWND parent, ControllerCompletedHandler* handler);
  HRESULT(STDMETHODCALLTYPE* CreateWebResourceResponse)
  (Environment* self, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
   WebResourceResponse** response);
  Slot unused_5_7[3];
};
struct Environment : Interface<EnvironmentTable> {};
TALLOWBY_SLOT(EnvironmentTable, CreateCoreWebView2Controller, 3);
TALLOWBY_SLOT(EnvironmentTable, CreateWebResourceResponse, 4);
static_assert(sizeof(EnvironmentTable) / sizeof(void*) == 8);

// ---- ICoreWebView2Controller -----------------------------------------------------

struct ControllerTable {
  UnknownSlots<Controller> unknown;
  Slot unused_3;  // get_IsVisible
  HRESULT(STDMETHODCALLTYPE* put_IsVisible)(Controller* self, BOOL visible);
  Slot unused_5;  // get_Bounds
  HRESULT(STDMETHODCALLTYPE* put_Bounds)(Controller* self, RECT bounds);
  Slot unused_7_18[12];  // the zoom factor, the focus, and their events
  HRESULT(STDMETHODCALLTYPE* add_AcceleratorKeyPressed)
  (Controller* self, AcceleratorKeyPressedHandler* handler, EventToken* token);
  // remove_AcceleratorKeyPressed, get_ParentWindow, put_ParentWindow,
  // NotifyParentWindowPositionChanged
  Slot unused_20_23[4];
  HRESULT(STDMETHODCALLTYPE* Close)(Controller* self);
  HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(Controller* self, WebView** view);
};
struct Controller : Interface<ControllerTable> {};
TALLOWBY_SLOT(ControllerTable, put_IsVisible, 4);
TALLOWBY_SLOT(ControllerTable, put_Bounds, 6);
TALLOWBY_SLOT(ControllerTable, add_AcceleratorKeyPressed, 19);
TALLOWBY_SLOT(ControllerTable, Close, 24);
TALLOWBY_SLOT(ControllerTable, get_CoreWebView2, 25);
static_assert(sizeof(ControllerTable) / sizeof(void*) == 26);

// ICoreWebView2Controller3: the controller's later methods, after the two of
// ICoreWebView2Controller2 (the default background colour). Runtimes before it lack
// it; the host then leaves the scale to the engine.
struct Controller3;
struct Controller3Table {
  UnknownSlots<Controller3> unknown;
  Slot unused_3_25[23];  // ICoreWebView2Controller's own
  Slot unused_26_27[2];  // get_DefaultBackgroundColor, put_DefaultBackgroundColor
  Slot unused_28;        // get_RasterizationScale
  HRESULT(STDMETHODCALLTYPE* put_RasterizationScale)(Controller3* self, double scale);
  Slot unused_30_35[6];
};
struct Controller3 : Interface<Controller3Table> {};
TALLOWBY_SLOT(Controller3Table, put_RasterizationScale, 29);
static_assert(sizeof(Controller3Table) / sizeof(void*) == 36);
inline constexpr GUID kController3Id = {
    0xf9614724, 0x5d2b, 0x41dc, {0xae, 0xf7, 0x73, 0xd6, 0x2b, 0x51, 0x54, 0x3b}};

// ICoreWebView2Controller4: whether things dragged in from outside the view may be
// dropped on it, after ICoreWebView2Controller3's eight. Runtimes before 1.0.1185.39
// lack it; they take drops, which the page refuses itself.
struct Controller4;
struct Controller4Table {
  UnknownSlots<Controller4> unknown;
  Slot unused_3_35[33];  // ICoreWebView2Controller, 2 and 3
  Slot unused_36;        // get_AllowExternalDrop
  HRESULT(STDMETHODCALLTYPE* put_AllowExternalDrop)(Controller4* self, BOOL allow);
};
struct Controller4 : Interface<Controller4Table> {};
TALLOWBY_SLOT(Controller4Table, put_AllowExternalDrop, 37);
static_assert(sizeof(Controller4Table) / sizeof(void*) == 38);
inline constexpr GUID kController4Id = {
    0x97d418d5, 0xa426, 0x4e49, {0xa1, 0x51, 0xe1, 0xa1, 0x0f, 0x32, 0x7d, 0x9e}};

// ---- ICoreWebView2Settings -------------------------------------------------------

struct SettingsTable {
  UnknownSlots<Settings> unknown;
  Slot unused_3_13[11];
  HRESULT(STDMETHODCALLTYPE* put_AreDefaultContextMenusEnabled)(Settings* self, BOOL enabled);
  Slot unused_15_17[3];
  HRESULT(STDMETHODCALLTYPE* put_IsZoomControlEnabled)(Settings* self, BOOL enabled);
  Slot unused_19_20[2];
};
struct Settings : Interface<SettingsTable> {};
TALLOWBY_SLOT(SettingsTable, put_AreDefaultContextMenusEnabled, 14);
TALLOWBY_SLOT(SettingsTable, put_IsZoomControlEnabled, 18);
static_assert(sizeof(SettingsTable) / sizeof(void*) == 21);

// ICoreWebView2Settings3: whether the engine's own browser keys (F5, Ctrl+P, Ctrl+F...)
// act, after ICoreWebView2Settings2's user agent. Runtimes before 1.0.864.35 lack it;
// the page then keeps the engine's default from the keys it takes itself.
struct Settings3;
struct Settings3Table {
  UnknownSlots<Settings3> unknown;
  Slot unused_3_20[18];  // ICoreWebView2Settings' own
  Slot unused_21_22[2];  // get_UserAgent, put_UserAgent
  Slot unused_23;        // get_AreBrowserAcceleratorKeysEnabled
  HRESULT(STDMETHODCALLTYPE* put_AreBrowserAcceleratorKeysEnabled)(Settings3* self, BOOL enabled);
};
struct Settings3 : Interface<Settings3Table> {};
TALLOWBY_SLOT(Settings3Table, put_AreBrowserAcceleratorKeysEnabled, 24);
static_assert(sizeof(Settings3Table) / sizeof(void*) == 25);
inline constexpr GUID kSettings3Id = {
    0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};

// ---- ICoreWebView2 ---------------------------------------------------------------

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL
inline constexpr int kAllResourceContexts = 0;

struct WebViewTable {
  UnknownSlots<WebView> unknown;
  HRESULT(STDMETHODCALLTYPE* get_Settings)(WebView* self, Settings** settings);
  HRESULT(STDMETHODCALLTYPE* get_Source)(WebView* self, LPWSTR* address);
  HRESULT(STDMETHODCALLTYPE* Navigate)(WebView* self, LPCWSTR address);
  Slot unused_6;  // NavigateToString
  HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)
  (WebView* self, NavigationStartingHandler* handler, EventToken* token);
  Slot unused_8_16[9];
  HRESULT(STDMETHODCALLTYPE* add_FrameNavigationStarting)
  (WebView* self, NavigationStartingHandler* handler, EventToken* token);
  Slot unused_18_24[7];
  HRESULT(STDMETHODCALLTYPE* add_ProcessFailed)
  (WebView* self, ProcessFailedHandler* handler, EventToken* token);
  Slot unused_26;  // remove_ProcessFailed
  HRESULT(STDMETHODCALLTYPE* AddScriptToExecuteOnDocumentCreated)
  (WebView* self, LPCWSTR script, ScriptAddedHandler* handler);
  Slot unused_28_30[3];
  HRESULT(STDMETHODCALLTYPE* Reload)(WebView* self);
  HRESULT(STDMETHODCALLTYPE* PostWebMessageAsJson)(WebView* self, LPCWSTR json);
  HRESULT(STDMETHODCALLTYPE* PostWebMessageAsString)(WebView* self, LPCWSTR text);
  HRESULT(STDMETHODCALLTYPE* add_WebMessageReceived)
  (WebView* self, WebMessageReceivedHandler* handler, EventToken* token);
  Slot unused_35_43[9];
  HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)
  (WebView* self, NewWindowRequestedHandler* handler, EventToken* token);
  Slot unused_45_54[10];
  HRESULT(STDMETHODCALLTYPE* add_WebResourceRequested)
  (WebView* self, WebResourceRequestedHandler* handler, EventToken* token);
  Slot unused_56;  // remove_WebResourceRequested
  HRESULT(STDMETHODCALLTYPE* AddWebResourceRequestedFilter)
  (WebView* self, LPCWSTR address_pattern, int resource_context);
  Slot unused_58_60[3];
};
struct WebView : Interface<WebViewTable> {};
TALLOWBY_SLOT(WebViewTable, get_Settings, 3);
TALLOWBY_SLOT(WebViewTable, get_Source, 4);
TALLOWBY_SLOT(WebViewTable, Navigate, 5);
TALLOWBY_SLOT(WebViewTable, add_NavigationStarting, 7);
TALLOWBY_SLOT(WebViewTable, add_FrameNavigationStarting, 17);
TALLOWBY_SLOT(WebViewTable, add_ProcessFailed, 25);
TALLOWBY_SLOT(WebViewTable, AddScriptToExecuteOnDocumentCreated, 27);
TALLOWBY_SLOT(WebViewTable, Reload, 31);
TALLOWBY_SLOT(WebViewTable, PostWebMessageAsJson, 32);
TALLOWBY_SLOT(WebViewTable, PostWebMessageAsString, 33);
TALLOWBY_SLOT(WebViewTable, add_WebMessageReceived, 34);
TALLOWBY_SLOT(WebViewTable, add_NewWindowRequested, 44);
TALLOWBY_SLOT(WebViewTable, add_WebResourceRequested, 55);
TALLOWBY_SLOT(WebViewTable, AddWebResourceRequestedFilter, 57);
static_assert(sizeof(WebViewTable) / sizeof(void*) == 61);

// ---- Event arguments and the request ---------------------------------------------

struct WebMessageReceivedEventArgsTable {
  UnknownSlots<WebMessageReceivedEventArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* get_Source)(WebMessageReceivedEventArgs* self, LPWSTR* source);
  Slot unused_4;  // get_WebMessageAsJson
  HRESULT(STDMETHODCALLTYPE* TryGetWebMessageAsString)
  (WebMessageReceivedEventArgs* self, LPWSTR* text);
};
struct WebMessageReceivedEventArgs : Interface<WebMessageReceivedEventArgsTable> {};
TALLOWBY_SLOT(WebMessageReceivedEventArgsTable, get_Source, 3);
TALLOWBY_SLOT(WebMessageReceivedEventArgsTable, TryGetWebMessageAsString, 5);

struct NavigationStartingEventArgsTable {
  UnknownSlots<NavigationStartingEventArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* get_Uri)(NavigationStartingEventArgs* self, LPWSTR* address);
  Slot unused_4_7[4];
  HRESULT(STDMETHODCALLTYPE* put_Cancel)(NavigationStartingEventArgs* self, BOOL cancel);
  Slot unused_9;  // get_NavigationId
};
struct NavigationStartingEventArgs : Interface<NavigationStartingEventArgsTable> {};
TALLOWBY_SLOT(NavigationStartingEventArgsTable, get_Uri, 3);
TALLOWBY_SLOT(NavigationStartingEventArgsTable, put_Cancel, 8);

struct NewWindowRequestedEventArgsTable {
  UnknownSlots<NewWindowRequestedEventArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* get_Uri)(NewWindowRequestedEventArgs* self, LPWSTR* address);
  Slot unused_4_5[2];  // put_NewWindow, get_NewWindow
  HRESULT(STDMETHODCALLTYPE* put_Handled)(NewWindowRequestedEventArgs* self, BOOL handled);
  Slot unused_7;  // get_Handled
  HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)
  (NewWindowRequestedEventArgs* self, BOOL* user_initiated);
  Slot unused_9_10[2];
};
struct NewWindowRequestedEventArgs : Interface<NewWindowRequestedEventArgsTable> {};
TALLOWBY_SLOT(NewWindowRequestedEventArgsTable, get_Uri, 3);
TALLOWBY_SLOT(NewWindowRequestedEventArgsTable, put_Handled, 6);
TALLOWBY_SLOT(NewWindowRequestedEventArgsTable, get_IsUserInitiated, 8);

struct WebResourceRequest;
struct WebResourceRequestTable {
  UnknownSlots<WebResourceRequest> unknown;
  HRESULT(STDMETHODCALLTYPE* get_Uri)(WebResourceRequest* self, LPWSTR* address);
  Slot unused_4_9[6];
};
struct WebResourceRequest : Interface<WebResourceRequestTable> {};
TALLOWBY_SLOT(WebResourceRequestTable, get_Uri, 3);

struct WebResourceRequestedEventArgsTable {
  UnknownSlots<WebResourceRequestedEventArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* get_Request)
  (WebResourceRequestedEventArgs* self, WebResourceRequest** request);
  Slot unused_4;  // get_Response
  HRESULT(STDMETHODCALLTYPE* put_Response)
  (WebResourceRequestedEventArgs* self, WebResourceResponse* response);
  Slot unused_6_7[2];
};
struct WebResourceRequestedEventArgs : Interface<WebResourceRequestedEventArgsTable> {};
TALLOWBY_SLOT(WebResourceRequestedEventArgsTable, get_Request, 3);
TALLOWBY_SLOT(WebResourceRequestedEventArgsTable, put_Response, 5);

struct ProcessFailedEventArgsTable {
  UnknownSlots<ProcessFailedEventArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* get_ProcessFailedKind)(ProcessFailedEventArgs* self, int* kind);
};
struct ProcessFailedEventArgs : Interface<ProcessFailedEventArgsTable> {};
TALLOWBY_SLOT(ProcessFailedEventArgsTable, get_ProcessFailedKind, 3);

struct AcceleratorKeyPressedEventArgsTable {
  UnknownSlots<AcceleratorKeyPressedEventArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* get_KeyEventKind)(AcceleratorKeyPressedEventArgs* self, int* kind);
  HRESULT(STDMETHODCALLTYPE* get_VirtualKey)(AcceleratorKeyPressedEventArgs* self, UINT* key);
  Slot unused_5_6[2];  // get_KeyEventLParam, get_PhysicalKeyStatus
  Slot unused_7;       // get_Handled
  HRESULT(STDMETHODCALLTYPE* put_Handled)(AcceleratorKeyPressedEventArgs* self, BOOL handled);
};
struct AcceleratorKeyPressedEventArgs : Interface<AcceleratorKeyPressedEventArgsTable> {};
TALLOWBY_SLOT(AcceleratorKeyPressedEventArgsTable, get_KeyEventKind, 3);
TALLOWBY_SLOT(AcceleratorKeyPressedEventArgsTable, get_VirtualKey, 4);
TALLOWBY_SLOT(AcceleratorKeyPressedEventArgsTable, put_Handled, 8);

// COREWEBVIEW2_KEY_EVENT_KIND: a key going down, with Alt held (a "system" key) or not.
inline constexpr int kKeyDown = 0;
inline constexpr int kSystemKeyDown = 2;

// COREWEBVIEW2_PROCESS_FAILED_KIND: the page's own process ended or hung.
inline constexpr int kBrowserProcessExited = 0;
inline constexpr int kRenderProcessExited = 1;
inline constexpr int kRenderProcessUnresponsive = 2;

#undef TALLOWBY_SLOT

// The runtime's environment entry in its engine library (not in Microsoft's reference:
// it is what the loader library calls; see README). Arguments: whether to check for a
// running instance, the runtime's kind (0: installed, 1: fixed version), the user data folder,
// options (none), and the handler that gets the environment.
using CreateEnvironmentEntry = HRESULT(STDMETHODCALLTYPE*)(bool check_running_instance,
                                                           int runtime_kind,
                                                           LPCWSTR user_data_folder,
                                                           IUnknown* options,
                                                           EnvironmentCompletedHandler* handler);
inline constexpr char kCreateEnvironmentEntryName[] = "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace tallowby::shell::webview2::com
