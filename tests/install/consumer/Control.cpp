// A program outside the project that shows a turned picture with the
// control on a form, painted into the headless backend.
#include <cstdio>
#include <memory>

#include <swivlet/control/Swivlet.h>
#include <swivlet/platform/backend/headless/HeadlessBackend.h>
#include <swivlet/platform/controls/Forms.h>

using namespace swivlet;

int main() {
  try {
    auto owned = std::make_unique<backend::THeadlessBackend>();
    // The reference is taken before the pointer is moved into Application, because owned is null
    // afterwards and the window's pixels are still needed.
    backend::THeadlessBackend& headless = *owned;
    Application.SetBackend(std::move(owned));
    Application.Initialize();
    TForm* form = nullptr;
    Application.CreateForm(form);
    form->SetClientWidth(60);
    form->SetClientHeight(60);
    form->SetColor(clLime);

    // A 20 x 10 red bar, turned 90 degrees: 10 x 20, in the middle.
    TBitmap bar;
    bar.SetPixelFormat(TPixelFormat::pf32bit);
    bar.SetSize(20, 10);
    bar.Canvas()->Brush().SetColor(clRed);
    bar.Canvas()->FillRect(Rect(0, 0, 20, 10));
    auto* swivlet = new TSwivlet(form);
    swivlet->SetParent(form);
    swivlet->SetBounds(10, 10, 40, 40);
    swivlet->SetCenter(true);
    swivlet->Picture()->Assign(&bar);
    swivlet->SetAngle(90);

    form->Show();
    // Pending messages run before any pixel is read, so that the form has been painted.
    Application.ProcessMessages();
    const backend::THeadlessWindow& window = headless.Window(form->WindowHandle());
    const std::uint32_t red = 0xFF0000, lime = 0x00FF00;
    // The control's middle is (30, 30), so the turned bar spans x 25 to 34 and y 20 to 39.
    // Unturned it would span x 20 to 39 and y 25 to 34, making (30, 21) lime and (22, 30) red, so
    // those two points prove the turn. (2, 2) lies outside the control and shows the form's
    // colour.
    const bool ok = window.Pixel(30, 30) == red && window.Pixel(30, 21) == red && window.Pixel(22, 30) == lime &&
                    window.Pixel(2, 2) == lime;
    std::printf("control: centre %06x, beside the bar %06x\n", window.Pixel(30, 30), window.Pixel(22, 30));
    Application.Shutdown();
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
