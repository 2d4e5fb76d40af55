/*
 * Checks a first-in, first-out queue whose Poll gives an empty optional when nothing is queued.
 * Create without a type holds std::any values, while the typed form returns its own type. The
 * early tests use one thread; the later ones offer and poll from several threads at once.
 */
#include "qellib/tools/query/query.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace vdr;

TEST(Query, OfferPollClear) {
  auto q = query::Create();
  EXPECT_TRUE(q->IsEmpty());
  EXPECT_FALSE(q->Poll().has_value());  // empty: no value, queue still usable
  // Clear tells whether it removed something: false here, true further down with one value left.
  EXPECT_FALSE(q->Clear());
  q->Offer(1);
  // A bare literal would be held as a const char pointer, and a cast to std::string would then
  // fail.
  q->Offer(std::string("two"));
  EXPECT_EQ(q->Size(), 2u);
  auto head = q->Poll();
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(std::any_cast<int>(*head), 1);
  EXPECT_TRUE(q->Clear());
  EXPECT_TRUE(q->IsEmpty());
  EXPECT_FALSE(q->Poll().has_value());
  q->Offer(3);  // works after Clear
  EXPECT_EQ(std::any_cast<int>(*q->Poll()), 3);
}

TEST(Query, TypedQueueKeepsOrder) {
  auto q = query::Create<std::string>();
  for (const char* s : {"a", "b", "c"}) q->Offer(s);
  EXPECT_EQ(*q->Poll(), "a");
  EXPECT_EQ(*q->Poll(), "b");
  EXPECT_EQ(*q->Poll(), "c");
  EXPECT_FALSE(q->Poll().has_value());
}

// Several producers and consumers at once: every value comes out once, and the values of
// one producer come out in the order they were offered.
TEST(Query, FifoUnderConcurrentOfferAndPoll) {
  constexpr int kProducers = 4, kPerProducer = 5000, kConsumers = 3;
  auto q = query::Create<std::pair<int, int>>();
  std::atomic<int> producers_left{kProducers};
  // One list per consumer, so recording needs no lock; the lists are read only after the joins.
  std::vector<std::vector<std::pair<int, int>>> seen(kConsumers);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int k = 0; k < kPerProducer; ++k) q->Offer({p, k});
      // Counted down after the last Offer, so zero means that no further value can arrive.
      producers_left.fetch_sub(1);
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      for (;;) {
        // An empty poll alone does not end a consumer. It reads the producer count first and the
        // emptiness second; in the reverse order a value offered in between could be left behind.
        auto v = q->Poll();
        if (v) {
          seen[c].push_back(*v);
        } else if (producers_left.load() == 0 && q->IsEmpty()) {
          break;
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<int> count(kProducers, 0);
  for (const auto& list : seen) {
    // Order can be judged only within one consumer's list. Numbers start at 0, so -1 lets the
    // first one pass; 5 then 9 is accepted, 9 then 5 is not.
    std::vector<int> last(kProducers, -1);
    for (auto [p, k] : list) {
      EXPECT_GT(k, last[p]) << "producer " << p << " out of order";
      last[p] = k;
      ++count[p];
    }
  }
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(count[p], kPerProducer);
}

TEST(Query, SingleConsumerSeesGlobalOfferOrder) {
  auto q = query::Create<int>();
  std::thread producer([&] {
    for (int k = 0; k < 20000; ++k) q->Offer(k);
  });
  int expect = 0;
  while (expect < 20000) {
    if (auto v = q->Poll()) {
      ASSERT_EQ(*v, expect);
      ++expect;
    }
  }
  producer.join();
  EXPECT_TRUE(q->IsEmpty());
}
