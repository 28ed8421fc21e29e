/*
 * Builds the engine wrapper, hands the engine to the library's view controller, and keeps the
 * controller and a wrapper of its view. If the library refuses, the wrapper forgets the engine and
 * the controller stays null, so ForceRedraw does nothing and HandleTopLevelWindowProc claims no
 * message. Destroying the controller ends the view and the engine; their wrappers are released
 * after it.
 */
#include "runner/wrappers/flutter_view_controller.h"

#include <iostream>

#include "runner/wrappers/engine_handles.h"

namespace flutter {

FlutterViewController::FlutterViewController(int width, int height,
                                             const tw::runner::EngineProject& project) {
  engine_ = std::make_shared<FlutterEngine>(project);
  // Ownership is handed over before the call, so the engine wrapper never destroys an engine the
  // library now holds, whether or not the call succeeds.
  tw::runner::UniqueViewController controller(
      FlutterDesktopViewControllerCreate(width, height, engine_->TransferEngineOwnership()));
  if (!controller) {
    // The library took the engine with the call and has ended it.
    engine_->ForgetEngine();
    std::cerr << "Failed to create view controller." << std::endl;
    return;
  }
  view_ = std::make_unique<FlutterView>(FlutterDesktopViewControllerGetView(controller.get()));
  controller_ = controller.release();
}

FlutterViewController::~FlutterViewController() {
  // The controller ends the view and the engine; the wrappers released after
  // it only clear their fields.
  if (controller_ != nullptr) FlutterDesktopViewControllerDestroy(controller_);
  view_.reset();
  engine_.reset();
}

void FlutterViewController::ForceRedraw() {
  if (controller_ != nullptr) FlutterDesktopViewControllerForceRedraw(controller_);
}

std::optional<LRESULT> FlutterViewController::HandleTopLevelWindowProc(HWND window, UINT message,
                                                                       WPARAM wparam,
                                                                       LPARAM lparam) {
  // Null after a refused create; the caller then gives the message to the window's own handling.
  if (controller_ == nullptr) return std::nullopt;
  LRESULT result = 0;
  // A true return means the library claimed the message, and `result` holds its answer.
  if (FlutterDesktopViewControllerHandleTopLevelWindowProc(controller_, window, message, wparam,
                                                           lparam, &result)) {
    return result;
  }
  return std::nullopt;
}

}  // namespace flutter
