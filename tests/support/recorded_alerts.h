// An alert presenter that shows nothing: it records every request and answers the first button.
#pragma once

#include <vector>

#include "platform/alert.h"

namespace vesk::testing {

struct RecordingPresenter : platform::AlertPresenter {
  std::vector<platform::AlertRequest> shown;
  int present(const platform::AlertRequest& request) override {
    shown.push_back(request);
    return platform::ALERT_FIRST_BUTTON_RETURN;
  }
};

}  // namespace vesk::testing
