// TApplication: the platform's start-up, the forms it owns, timers and the
// message loop, which reports what its steps raise and goes on.

#include <algorithm>
#include <cerrno>

#include <swivlet/platform/controls/ExtCtrls.h>
#include <swivlet/platform/controls/Forms.h>
#include <swivlet/platform/controls/TrackBar.h>
#include <swivlet/platform/graphics/JPEGImage.h>
#include <swivlet/platform/graphics/PNGObject.h>

namespace swivlet {

std::function<void()> InitProc;
TApplication Application(nullptr);

namespace {
// Tears the application down at the end of the program. It is an object of
// the thread that starts the program, made while Application is: such an
// object is destroyed when main returns or exit is called, before any object
// of static storage duration, whenever those were made (the property tables
// of form classes are made when a form is first read).
struct TApplicationTeardown {
  TApplicationTeardown() = default;
  TApplicationTeardown(const TApplicationTeardown&) = delete;
  TApplicationTeardown& operator=(const TApplicationTeardown&) = delete;
  ~TApplicationTeardown() { Application.Shutdown(); }
};

// Runs f on the message loop's behalf: what it raises is reported in the
// application's message box and goes no further, so the loop goes on.
template <class F>
void RunReported(TApplication& application, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    application.HandleException(e);
  } catch (...) {
    application.HandleException(Exception("An error of an unknown kind occurred"));
  }
}
}  // namespace

// ---------------------------------------------------------------- TApplication

const TClassInfo& TApplication::StaticClassInfo() {
  static const TClassInfo info = TClassBuilder<TApplication, TComponent>("TApplication").Build();
  return info;
}

TApplication::TApplication(TComponent* owner) : TComponent(owner), FTitle(program_invocation_short_name) {
  if (this == &Application) {
    thread_local TApplicationTeardown teardown;
  }
}

TApplication::~TApplication() { Shutdown(); }

backend::TBackend& TApplication::Backend() {
  if (FBackend == nullptr) FBackend = backend::CreateBackend();
  return *FBackend;
}

void TApplication::SetBackend(std::unique_ptr<backend::TBackend> value) {
  DestroyForms();
  FBackend = std::move(value);
}

void TApplication::StartPlatform() {
  static const bool started = [] {
    RegisterJPEGFormat();
    RegisterPNGFormat();
    RegisterClasses<TPopupMenu, TPanel, TImage, TTrackBar>();
    return true;
  }();
  (void)started;
}

void TApplication::Initialize() {
  StartPlatform();
  if (InitProc) InitProc();
}

void TApplication::ReadForm(TForm& form) {
  if (ReadComponentResourceIfAny(form)) return;
  form.Loaded();
  form.AfterConstruction();
}

void TApplication::FormCreated(TForm& form) {
  if (FMainForm == nullptr) {
    FMainForm = &form;
    form.FreeNotification(this);
    form.HandleNeeded();
  }
}

void TApplication::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == FMainForm) FMainForm = nullptr;
}

void TApplication::DestroyForms() {
  // The forms first: their controls may use the application's other
  // components, never the other way round.
  const auto lastForm = [this]() -> TForm* {
    for (int i = ComponentCount() - 1; i >= 0; --i)
      if (auto* form = dynamic_cast<TForm*>(Components(i))) return form;
    return nullptr;
  };
  while (TForm* form = lastForm()) RemoveComponent(form);
  while (ComponentCount() > 0) RemoveComponent(Components(ComponentCount() - 1));
  FMainForm = nullptr;
  FTerminated = false;
  FExitCode = 0;
  FTimers.clear();
}

void TApplication::Shutdown() {
  DestroyForms();
  // Last the backend, once no window is left.
  FBackend.reset();
}

void TApplication::HandleException(const std::exception& e) {
  const backend::TWindowId parent =
      FMainForm != nullptr && FMainForm->HandleAllocated() ? FMainForm->WindowHandle() : backend::NoWindow;
  try {
    Backend().ShowMessageBox(parent, backend::TMessageBoxKind::Error, FTitle, e.what());
  } catch (const std::exception&) {
    // The report itself failed; there is no other place to report to, and
    // the loop must go on.
  }
}

int TApplication::SetTimer(std::function<void()> callback, DWORD intervalMs) {
  const int id = FNextTimer++;
  FTimers.push_back(TTimer{id, std::move(callback), intervalMs, Backend().TickCount() + intervalMs});
  return id;
}

void TApplication::KillTimer(int id) {
  std::erase_if(FTimers, [id](const TTimer& t) { return t.Id == id; });
}

DWORD TApplication::NextTimeout() const {
  if (FTimers.empty()) return INFINITE;
  const std::uint64_t now = FBackend->TickCount();
  std::uint64_t due = FTimers.front().Due;
  for (const TTimer& t : FTimers) due = std::min(due, t.Due);
  return due <= now ? 0 : static_cast<DWORD>(std::min<std::uint64_t>(due - now, INFINITE - 1));
}

bool TApplication::RunDueTimers() {
  bool ran = false;
  const std::uint64_t now = Backend().TickCount();
  // A callback may start or kill timers: go by id over a snapshot.
  std::vector<int> due;
  for (const TTimer& t : FTimers)
    if (t.Due <= now) due.push_back(t.Id);
  for (int id : due) {
    auto it = std::find_if(FTimers.begin(), FTimers.end(), [id](const TTimer& t) { return t.Id == id; });
    if (it == FTimers.end()) continue;
    it->Due = now + std::max<DWORD>(it->Interval, 1);
    std::function<void()> callback = it->Callback;
    ran = true;
    RunReported(*this, [&] { callback(); });
  }
  return ran;
}

void TApplication::Dispatch(const backend::TEvent& event) {
  if (event.Kind == backend::TEventKind::Quit) {
    FExitCode = event.Signal != 0 ? 128 + event.Signal : 0;
    Terminate();
    return;
  }
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* form = dynamic_cast<TForm*>(Components(i));
    if (form != nullptr && form->HandleAllocated() && form->WindowHandle() == event.Window) {
      RunReported(*this, [&] { form->DispatchEvent(event); });
      return;
    }
  }
}

void TApplication::PaintForms() {
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* form = dynamic_cast<TForm*>(Components(i));
    if (form == nullptr || !form->Visible()) continue;
    RunReported(*this, [&] { form->PaintInvalid(); });
  }
}

void TApplication::HandleMessage() { HandleOne(); }

bool TApplication::HandleOne() {
  PaintForms();
  const DWORD timeout = NextTimeout();
  std::optional<backend::TEvent> event = Backend().WaitEvent(timeout);
  if (event) Dispatch(*event);
  const bool ranTimers = RunDueTimers();
  PaintForms();
  // Nothing waited for and nothing can come: a scripted backend ran dry.
  return event.has_value() || ranTimers || timeout != INFINITE;
}

void TApplication::ProcessMessages() {
  while (std::optional<backend::TEvent> event = Backend().PollEvent()) Dispatch(*event);
  RunDueTimers();
  PaintForms();
}

void TApplication::Run() {
  if (FMainForm == nullptr) return;
  RunReported(*this, [&] { FMainForm->Show(); });
  while (!FTerminated && HandleOne()) {
  }
}

}  // namespace swivlet
