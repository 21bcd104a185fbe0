// What the PostgreSQL store shows of a connection: never its password, one
// line; and which --db values are connections at all. No server needed.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <vector>

#include "store/postgres/pg_db.h"

namespace vurfleet::pg {
namespace {

TEST(PgConnection, WhichDbValuesAreConnections) {
  EXPECT_TRUE(IsConnectionString("postgresql://db.example/inventory"));
  EXPECT_TRUE(IsConnectionString("postgres://u@h/db"));
  EXPECT_TRUE(IsConnectionString("host=/run/postgresql dbname=inventory"));
  EXPECT_TRUE(IsConnectionString("  dbname = inventory"));
  EXPECT_FALSE(IsConnectionString("inventory.db"));
  EXPECT_FALSE(IsConnectionString("/srv/fleet/inventory.db"));
  EXPECT_FALSE(IsConnectionString("./host=x.db"));
  EXPECT_FALSE(IsConnectionString("=x"));
  EXPECT_FALSE(IsConnectionString(""));
}

TEST(PgConnection, DescriptionsHoldNoPassword) {
  EXPECT_EQ(Describe("postgresql://collector:s3cret@db.example:5433/inventory?sslmode=require"),
            "postgresql://collector@db.example:5433/inventory");
  EXPECT_EQ(Describe("host=db.example user=collector password='s3 cret' dbname=inventory"),
            "postgresql://collector@db.example/inventory");
  EXPECT_EQ(Describe("postgresql:///inventory?host=/tmp/pg&password=s3cret"),
            "postgresql:///tmp/pg/inventory");
  // Blanks around '=', a key written in percent-encoding, a password with
  // '&' and blanks in it, a dbname that is itself a connection string.
  for (const char* where : {
           "host=db.example password = 's3cret' dbname=inventory",
           "postgresql://db.example/inventory?%70assword=s3cret",
           "postgresql://db.example/inventory?password=s3%26cret%20more&user=reader",
           "host=db.example password='s3 cret&more' user=reader dbname=inventory",
           "dbname='host=db.example password=s3cret dbname=inventory'",
           "dbname=postgresql://u:s3cret@db.example/inventory",
       }) {
    const std::string shown = Describe(where);
    EXPECT_EQ(shown.find("s3"), std::string::npos) << where << " -> " << shown;
    EXPECT_EQ(shown.find("cret"), std::string::npos) << where << " -> " << shown;
  }
  EXPECT_EQ(Describe("dbname='host=db.example password=s3cret dbname=inventory'"), "postgresql:///...");
  // What libpq can't read is not repeated: it may hold the password.
  const std::string bad = Describe("host=db password=s3cret dbname");
  EXPECT_EQ(bad.find("s3cret"), std::string::npos) << bad;
}

TEST(PgConnection, NumbersOfACopyRow) {
  using Row = std::array<std::optional<std::int64_t>, 3>;
  EXPECT_EQ(CopyInts<3>("9223372036854775807\t\\N\t-9223372036854775808"),
            (Row{INT64_MAX, std::nullopt, INT64_MIN}));
  for (const char* refused : {"", "1\t2", "1\t\t2", "1\t2\t", "1\t2\t3\t4", " 1\t2\t3", "+1\t2\t3",
                              "1\t2\tnull", "9223372036854775808\t2\t3", "1\t\\n\t3"}) {
    EXPECT_THROW(CopyInts<3>(refused), StoreError) << refused;
  }
}

TEST(PgConnection, ServerTextOnOneLine) {
  EXPECT_EQ(OneLine("server closed the connection unexpectedly\n\tThis probably means the server "
                    "terminated abnormally\n\tbefore or while processing the request.\n"),
            "server closed the connection unexpectedly; This probably means the server terminated "
            "abnormally; before or while processing the request.");
  EXPECT_EQ(OneLine("FATAL:  password authentication failed for user \"u\"\r\n"),
            "FATAL:  password authentication failed for user \"u\"");
  EXPECT_EQ(OneLine(""), "");
}

TEST(PgConnection, CopyFieldsEscapeWhatCopyReads) {
  std::string out;
  CopyField(&out, "C:\\Tools\ta\nb\rc");
  EXPECT_EQ(out, "C:\\\\Tools\\ta\\nb\\rc");
  EXPECT_EQ(HexBytes(std::string("\x00\xff\x10", 3)), "\\x00ff10");
}

}  // namespace
}  // namespace vurfleet::pg
