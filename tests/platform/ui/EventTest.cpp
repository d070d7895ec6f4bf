/*
 * Tests ui::Event and the Suspending and Resuming events of ui::Application. Handlers run in the
 * order they were added, and Raise returns how many handlers it reached. A handler bound through a
 * WeakAnchor calls the virtual override and is no longer reached once the anchor is reset. Remove
 * takes the token returned by Add, and an exception thrown by a handler passes out of Raise.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/Event.h"

namespace {

struct Sender {};
struct Args {
  int value;
};

struct Listener {
  virtual ~Listener() = default;
  // Records which OnEvent ran, so the tests can tell the base method from the override.
  virtual void OnEvent(Sender&, const Args& args) { seen.push_back("base " + std::to_string(args.value)); }
  std::vector<std::string> seen;
};
struct DerivedListener : Listener {
  void OnEvent(Sender&, const Args& args) override { seen.push_back("derived " + std::to_string(args.value)); }
};

TEST(Event, HandlersRunInSubscriptionOrderAndWeakOnesCallTheOverride) {
  ui::Event<Sender, Args> event;
  Sender sender;
  std::vector<std::string> order;
  DerivedListener listener;
  ui::WeakAnchor<Listener> anchor(&listener);
  event.Add([&](Sender&, const Args&) { order.push_back("first"); });
  // The handler is bound through the base member pointer yet still dispatches virtually, which is
  // why "derived 5" is recorded.
  event.Add(anchor.Get(), &Listener::OnEvent);
  event.Add([&](Sender&, const Args&) { order.push_back("third"); });

  // All three handlers count, although only the two lambdas append to order.
  EXPECT_EQ(event.Raise(sender, Args{5}), 3u);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "third"}));
  EXPECT_EQ(listener.seen, (std::vector<std::string>{"derived 5"}));
}

TEST(Event, AnEventAfterTheTargetIsGoneReachesNobody) {
  ui::Event<Sender, Args> event;
  Sender sender;
  auto listener = std::make_unique<Listener>();
  auto anchor = std::make_unique<ui::WeakAnchor<Listener>>(listener.get());
  event.Add(anchor->Get(), &Listener::OnEvent);
  EXPECT_EQ(event.Raise(sender, Args{1}), 1u);
  EXPECT_EQ(listener->seen.size(), 1u);

  // Once the anchor is reset the weak handler is skipped, so Raise counts 0 and never touches the
  // freed listener.
  anchor->Reset();  // what the owner does first in its destructor
  anchor.reset();
  listener.reset();
  // ASan reports it if the handler still reached the freed listener.
  EXPECT_EQ(event.Raise(sender, Args{2}), 0u);
  EXPECT_EQ(event.Raise(sender, Args{3}), 0u);
}

TEST(Event, RemovedHandlerIsNotCalledAndHandlerExceptionsReachTheRaiser) {
  ui::Event<Sender, Args> event;
  Sender sender;
  int calls = 0;
  const uint64_t token = event.Add([&](Sender&, const Args&) { ++calls; });
  event.Add([](Sender&, const Args& args) {
    if (args.value < 0) throw std::invalid_argument("negative");
  });
  event.Remove(token);
  EXPECT_EQ(event.Raise(sender, Args{1}), 1u);
  EXPECT_EQ(calls, 0);
  // Only the throwing handler is left, and its exception leaves Raise unchanged.
  EXPECT_THROW(event.Raise(sender, Args{-1}), std::invalid_argument);
}

TEST(Application, SuspendingAndResumingReachTheirOwnSubscribers) {
  ui::Application& application = ui::Application::Current();
  // Current hands out the same object on each call.
  EXPECT_EQ(&application, &ui::Application::Current());
  int suspended = 0;
  int resumed = 0;
  const uint64_t s = application.Suspending.Add([&](ui::Application&, const ui::SuspendingEventArgs&) { ++suspended; });
  const uint64_t r = application.Resuming.Add([&](ui::Application&, const ui::EventArgs&) { ++resumed; });
  application.RaiseSuspending();
  application.RaiseSuspending();
  application.RaiseResuming();
  application.Suspending.Remove(s);
  application.Resuming.Remove(r);
  EXPECT_EQ(suspended, 2);
  EXPECT_EQ(resumed, 1);
}

}  // namespace
