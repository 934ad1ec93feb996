// The bridge's start-up: a message handler that can't be registered ends start-up
// with a failure rather than a page whose calls never get a reply.
#include <gtest/gtest.h>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/parts.h"

namespace {

using namespace tallowby::shell;

TEST(GtkBridge, AHandlerThatCannotBeRegisteredFailsStartUp) {
  const Services services;
  auto content = gtk::adopt(webkit_user_content_manager_new());
  {
    gtk::ViewState state(nullptr, &services);
    ASSERT_TRUE(gtk::install_bridge(content.get(), state, "index.html", [] {}));
    EXPECT_NE(state.bridge, nullptr);
  }
  // The same name in the same world is taken now, so a second bridge can't have it.
  gtk::ViewState state(nullptr, &services);
  const auto second = gtk::install_bridge(content.get(), state, "index.html", [] {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "cannot register the page's message handler");
}

}  // namespace
