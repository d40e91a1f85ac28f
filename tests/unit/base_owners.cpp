// The owners of descriptors and C handles: each releases exactly once, and never what it
// gave away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "base/fd.hpp"
#include "base/handle.hpp"

namespace klubwerk::base {
namespace {

bool offen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

struct Rohr {
    int lesen = -1, schreiben = -1;
    Rohr() {
        int fds[2];
        if (::pipe(fds) == 0) lesen = fds[0], schreiben = fds[1];
    }
};

TEST(Fd, SchliesstEinmalUndNichtWasEsAbgab) {
    Rohr r;
    ASSERT_GE(r.lesen, 0);
    {
        Fd a(r.lesen);
        Fd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_TRUE(b);
        EXPECT_TRUE(offen(r.lesen));  // the moved-from owner closed nothing
    }
    EXPECT_FALSE(offen(r.lesen));

    int weg;
    {
        Fd c(r.schreiben);
        weg = c.release();
        EXPECT_EQ(c.get(), -1);
    }
    EXPECT_TRUE(offen(weg));
    Fd d(weg);
    d.reset();
    EXPECT_FALSE(offen(weg));
}

TEST(Fd, ZuweisungSchliesstDenBisherigen) {
    Rohr r;
    ASSERT_GE(r.lesen, 0);
    Fd a(r.lesen);
    Fd b(r.schreiben);
    a = std::move(b);
    EXPECT_FALSE(offen(r.lesen));
    EXPECT_TRUE(offen(r.schreiben));
    EXPECT_EQ(a.get(), r.schreiben);
}

int freigaben = 0;
void freigeben(int* p) {
    ++freigaben;
    delete p;
}
using Zahl = handle<int, freigeben>;

TEST(Handle, GibtEinmalFreiUndNichtWasEsAbgab) {
    freigaben = 0;
    {
        Zahl leer;
        Zahl a(new int(1));
        Zahl b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(*b.get(), 1);
        b = Zahl(new int(2));  // the first one is freed here
        EXPECT_EQ(freigaben, 1);
    }
    EXPECT_EQ(freigaben, 2);  // the empty owner freed nothing

    int* weg = nullptr;
    {
        Zahl c(new int(3));
        weg = c.release();
    }
    EXPECT_EQ(freigaben, 2);
    Zahl(weg).reset();
    EXPECT_EQ(freigaben, 3);
}

}  // namespace
}  // namespace klubwerk::base
