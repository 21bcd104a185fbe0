#!/usr/bin/env bash
# postgres. vurfleet on a real PostgreSQL 15 server of the test's own
# (pg_server.sh: a temporary folder, a Unix socket, no TCP port, stopped and
# removed on exit): one fleet loaded into both stores gives byte-identical
# CSV for every query; loads side by side on both stores, different files
# and the same file at once; the server stopped in the middle of a load;
# a wrong password and an unknown host; a role that may only read; a backup
# with pg_dump restored. A server that can't be started fails the family.
. "$(dirname "$0")/lib.sh"
. "$FLEET_DIR/pg_server.sh"
family_builds linux

cd "$WORK" || exit 2
if ! pg_start > "$WORK/pg_start.log" 2>&1; then
  fail "pg0: a PostgreSQL server starts for the test" "$(cat "$WORK/pg_start.log")"
  family_done
fi
pg_start_done=$(pg_sql "SHOW listen_addresses")
check_eq "pg0: the server listens on its socket only, no TCP port" "" "$pg_start_done"
check_eq "pg0: the server runs as an unprivileged user" "$PG_USER" "$(stat -c %U "$PG_DIR/data")"

# Lines of a load's output: a file stored, and a file found stored already.
# every_query DB: every query's CSV, those of answers() and a few with
# patterns and versions
every_query() {
  answers "$1"
  "$VURFLEET" --db "$1" find --name putty.exe --below 0.81 --csv
  "$VURFLEET" --db "$1" find --name 'PUT?Y*' --at-least 0.75 --csv
  "$VURFLEET" --db "$1" find --path 'c:\program files*\*' --machine 'pc0000?' --csv
  "$VURFLEET" --db "$1" find --none --csv
  "$VURFLEET" --db "$1" changes --machine '*1?' --since 2026-11-10 --until 2026-11-20 --csv
  "$VURFLEET" --db "$1" programs --csv
  "$VURFLEET" --db "$1" programs --top 3 --csv
}

# ---------------------------------------------------------------------------
# pg1: one fleet into both stores, weeks out of order, unfinished runs.
"$MAKE_FLEET" "$FX/fleet" --machines 40 --lines 300 --weeks 3 --unfinished 0.2 >/dev/null
pg_createdb same
same=$(pg_url same)
for week in 01 03 02; do
  vf --db "$WORK/same.db" load "$FX/fleet/week-$week"
  [ "$RC" -eq 0 ] || fail "pg1: SQLite load of week $week" "$ERR"
  vf --db "$same" load "$FX/fleet/week-$week"
  [ "$RC" -eq 0 ] || fail "pg1: PostgreSQL load of week $week" "$ERR"
done
every_query "$WORK/same.db" > "$WORK/same.sqlite.csv"
every_query "$same" > "$WORK/same.pg.csv"
check_same "pg1: the same CSV from both stores for every query" "$WORK/same.sqlite.csv" "$WORK/same.pg.csv"
check_eq "pg1: ... and the queries found rows" 1 "$([ "$(wc -l < "$WORK/same.pg.csv")" -gt 1000 ] && echo 1)"
# The report page from each store: the same page but for the database it
# names and the time it was made. With advisories and entitlements, each
# store gathers Exposure and Licenses on connections of their own that read
# the same snapshot, beside the rest of the page; with the folder read-only
# (no write lock to be had), SQLite gathers them after the rest.
{ echo "pool,name,path,version_from,version_below,seats,rule,period_from,period_until"
  echo "TOOLS-1,tool1*.exe,,1,,5,peak,2026-01-01,2027-01-01"
  echo "SUITE,*.exe,c:\\program files\\*,,,30,snapshot,2026-01-01,2026-11-20"; } > "$WORK/same.ent.csv"
{ echo "id,name,path,affected_from,fixed,severity,published,title,url"
  echo "ADV-1,tool2*.exe,,,9,high,2026-01-01,Tools below 9,"
  echo "ADV-2,*.dll,c:\\program files\\*,5,,low,2026-01-02,Libraries from 5,"; } > "$WORK/same.adv.csv"
report() {
  "$VURFLEET" --db "$1" report --now 2026-11-25 --entitlements "$WORK/same.ent.csv" --advisories "$WORK/same.adv.csv" -o "$2"
}
report "$WORK/same.db" "$WORK/same.sqlite.html"
check_eq "pg1: report from SQLite" 0 "$?"
report "$same" "$WORK/same.pg.html"
check_eq "pg1: report from PostgreSQL" 0 "$?"
page() { grep -v -e '<title>' -e 'made [0-9]' "$1"; }
check_same "pg1: the same report page from both stores" <(page "$WORK/same.sqlite.html") <(page "$WORK/same.pg.html")
check_eq "pg1: ... with both pools in its Licenses section, both advisories in Exposure" "2 2" \
  "$(grep -o 'class="pool" data-id="[A-Z1-]*"' "$WORK/same.pg.html" | sort -u | wc -l) $(grep -o '>ADV-[12]<' "$WORK/same.pg.html" | sort -u | wc -l)"
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  ro=$(mktemp -d /tmp/vurfleet-ro.XXXXXX)
  chmod 755 "$ro" && mkdir "$ro/out" && chown nobody "$ro/out"
  cp "$WORK/same.db" "$WORK/same.db-wal" "$WORK/same.db-shm" "$WORK/same.ent.csv" "$WORK/same.adv.csv" "$ro/"
  setpriv --reuid=nobody --regid=nogroup --clear-groups "$VURFLEET" --db "$ro/same.db" report --now 2026-11-25 \
    --entitlements "$ro/same.ent.csv" --advisories "$ro/same.adv.csv" -o "$ro/out/page.html"
  check_eq "pg1: report from a SQLite file its user may only read" 0 "$?"
  check_same "pg1: ... the same page, gathered by one connection" <(page "$WORK/same.sqlite.html") \
    <(page "$ro/out/page.html")
  rm -rf "$ro"
else
  skip "pg1: report from a SQLite file its user may only read" "needs root and setpriv"
fi
# The connection as a libpq keyword/value string, and from $VURFLEET_DB.
VURFLEET_DB="host=$PG_SOCKET user=vurfleet_admin dbname=same" "$VURFLEET" machines --now 2026-12-31 --csv \
  > "$WORK/kv.csv"
"$VURFLEET" --db "$WORK/same.db" machines --now 2026-12-31 --csv > "$WORK/kv.sqlite.csv"
check_same "pg1: a keyword/value string in \$VURFLEET_DB names the same database" \
  "$WORK/kv.sqlite.csv" "$WORK/kv.csv"
vf --db "$same" load "$FX/fleet/week-02"
check_eq "pg1: loading a week again stores nothing new" "0 40" \
  "$RC $(grep -c ': already loaded (' "$WORK/vf.out")"

# ---------------------------------------------------------------------------
# pg2: loads side by side. Two halves of a fleet at once, then the same
# folder twice at once; on SQLite with queries running meanwhile.
"$MAKE_FLEET" "$FX/side" --machines 120 --lines 600 --weeks 1 >/dev/null
mkdir -p "$FX/half1" "$FX/half2"
files=("$FX"/side/week-01/*.txt)
cp "${files[@]:0:60}" "$FX/half1/"; cp "${files[@]:60}" "$FX/half2/"
"$VURFLEET" --db "$WORK/side.ref.db" load "$FX/side/week-01" >/dev/null
answers "$WORK/side.ref.db" > "$WORK/side.ref.csv"

# side_by_side NAME DB FOLDER1 FOLDER2: two loads at once, both must complete
side_by_side() {
  local name=$1 db=$2 a b ra rb
  "$VURFLEET" --db "$db" load "$3" > "$WORK/$name.1.out" 2> "$WORK/$name.1.err" & a=$!
  "$VURFLEET" --db "$db" load "$4" > "$WORK/$name.2.out" 2> "$WORK/$name.2.err" & b=$!
  wait $a; ra=$?; wait $b; rb=$?
  check_eq "$name: both loads complete (exit codes)" "0 0" "$ra $rb"
  check_eq "$name: ... without an error" "" "$(cat "$WORK/$name.1.err" "$WORK/$name.2.err")"
}
pg_createdb side; pg_createdb twice
side_by_side pg2-pg-halves "$(pg_url side)" "$FX/half1" "$FX/half2"
check_eq "pg2-pg-halves: every file stored" 120 "$(cat "$WORK"/pg2-pg-halves.*.out | grep -c ': PC[0-9]*, started ')"
answers "$(pg_url side)" > "$WORK/side.pg.csv"
check_same "pg2-pg-halves: the answers of one load of the whole week" "$WORK/side.ref.csv" "$WORK/side.pg.csv"
side_by_side pg2-pg-same "$(pg_url twice)" "$FX/side/week-01" "$FX/side/week-01"
check_eq "pg2-pg-same: each file stored once, the other load finds it stored" "120 120" \
  "$(cat "$WORK"/pg2-pg-same.*.out | grep -c ': PC[0-9]*, started ') $(cat "$WORK"/pg2-pg-same.*.out | grep -c ': already loaded (')"
check_eq "pg2-pg-same: one scan row a file" 120 "$(psql -X -At "$(pg_url twice)" -c 'SELECT count(*) FROM scans')"
answers "$(pg_url twice)" > "$WORK/twice.pg.csv"
check_same "pg2-pg-same: the answers of one load" "$WORK/side.ref.csv" "$WORK/twice.pg.csv"

mkdir -p "$FX/first"; cp "${files[0]}" "$FX/first/"
"$VURFLEET" --db "$WORK/side.db" load "$FX/first" >/dev/null  # the file exists before the queries start
( while :; do
    "$VURFLEET" --db "$WORK/side.db" machines --csv >/dev/null 2>> "$WORK/queries.err" || echo "exit $?" >> "$WORK/queries.err"
    "$VURFLEET" --db "$WORK/side.db" find --name putty.exe --csv >/dev/null 2>> "$WORK/queries.err"
  done ) & queries=$!
side_by_side pg2-sqlite-halves "$WORK/side.db" "$FX/half1" "$FX/half2"
"$VURFLEET" --db "$WORK/side2.db" load "$FX/first" >/dev/null
side_by_side pg2-sqlite-same "$WORK/side2.db" "$FX/half1" "$FX/half1"
kill $queries; wait $queries 2>/dev/null
check_eq "pg2-sqlite: queries while the loads wrote never failed" "" "$(cat "$WORK/queries.err")"
check_lacks "pg2-sqlite: nobody saw 'database is locked'" "$WORK/queries.err" "database is locked"
answers "$WORK/side.db" > "$WORK/side.sqlite.csv"
check_same "pg2-sqlite-halves: the answers of one load of the whole week" "$WORK/side.ref.csv" "$WORK/side.sqlite.csv"
check_eq "pg2-sqlite-same: each file stored once, the other load finds it stored" "59 61" \
  "$(cat "$WORK"/pg2-sqlite-same.*.out | grep -c ': PC[0-9]*, started ') $(cat "$WORK"/pg2-sqlite-same.*.out | grep -c ': already loaded (')"
check_eq "pg2-sqlite-same: one scan row a file" 60 "$(sqlite3 "$WORK/side2.db" 'SELECT count(*) FROM scans')"

# Eight loads at once into a new database, twenty times, both stores: none
# may take the inventory another is making for something else.
for q in 0 1 2 3 4 5 6 7; do mkdir -p "$FX/one$q"; cp "${files[$q]}" "$FX/one$q/"; done
: > "$WORK/new.err"
for r in $(seq 20); do
  pg_createdb "new$r"
  for db in "$(pg_url "new$r")" "$WORK/new$r.db"; do
    for q in 0 1 2 3 4 5 6 7; do "$VURFLEET" --db "$db" load "$FX/one$q" >/dev/null 2>> "$WORK/new.err" || echo "exit $?" >> "$WORK/new.err" & done; wait
  done
done
check_eq "pg2-new: eight loads at once into a new database, both stores" "" "$(cat "$WORK/new.err")"

# ---------------------------------------------------------------------------
# pg3: the server stops in the middle of a load: a clear message, exit code
# 2, the file in flight rolled back, and a rerun completes.
"$MAKE_FLEET" "$FX/big" --machines 400 --lines 1500 --weeks 1 >/dev/null
pg_createdb stop
stop=$(pg_url stop)
"$VURFLEET" --db "$stop" load "$FX/big/week-01" > "$WORK/stop.out" 2> "$WORK/stop.err" & loader=$!
for _ in $(seq 600); do
  [ "$(wc -l < "$WORK/stop.out")" -ge 20 ] && break
  kill -0 $loader 2>/dev/null || break
  sleep 0.05
done
pg_stop_now
wait $loader; stop_rc=$?
loaded_before=$(grep -c ': PC[0-9]*, started ' "$WORK/stop.out")
check_eq "pg3: the load stopped before its end" 1 "$([ "$loaded_before" -lt 400 ] && echo 1)"
check_eq "pg3: exit code 3" 3 "$stop_rc"
check_eq "pg3: one line on stderr" 1 "$(wc -l < "$WORK/stop.err")"
check_eq "pg3: it names the connection and the file, rolled back" 1 \
  "$(grep -c "^vurfleet: postgresql://vurfleet_admin@$PG_SOCKET/stop: .*(while loading $FX/big/week-01/PC[0-9]*\.[0-9-]*\.txt: its transaction was rolled back; load it again)$" "$WORK/stop.err")"
pg_restart
# The file in flight is not stored, unless its commit reached the server
# just before the stop and only the answer was lost.
stored=$(psql -X -At "$stop" -c 'SELECT count(*) FROM scans')
check_eq "pg3: what was committed stays, the file in flight is not stored" 1 \
  "$([ "$stored" -eq "$loaded_before" ] || [ "$stored" -eq $((loaded_before + 1)) ] && echo 1)"
vf --db "$stop" load "$FX/big/week-01"
check_eq "pg3: the rerun completes" "0 $((400 - stored)) $stored" \
  "$RC $(grep -c ': PC[0-9]*, started ' "$WORK/vf.out") $(grep -c ': already loaded (' "$WORK/vf.out")"
"$VURFLEET" --db "$WORK/big.db" load "$FX/big/week-01" >/dev/null
answers "$WORK/big.db" > "$WORK/big.sqlite.csv"
answers "$stop" > "$WORK/big.pg.csv"
check_same "pg3: the answers are those of a load that never stopped" "$WORK/big.sqlite.csv" "$WORK/big.pg.csv"

# ---------------------------------------------------------------------------
# pg4: a wrong password, an unknown host, a missing database: one line naming
# the connection without its password, exit code 3. The test's own cluster
# asks this role for a password on its socket.
pg_sql "CREATE ROLE vf_pw LOGIN PASSWORD 'right-password'"
{ echo "local all vf_pw scram-sha-256"; cat "$PG_DIR/data/pg_hba.conf"; } > "$PG_DIR/hba.new"
cat "$PG_DIR/hba.new" > "$PG_DIR/data/pg_hba.conf"
pg_sql "SELECT pg_reload_conf()" >/dev/null
psql -X -q "$same" -c "GRANT SELECT ON ALL TABLES IN SCHEMA public TO vf_pw"
sleep 0.5
vf --db "postgresql://vf_pw:right-password@/same?host=$PG_SOCKET" machines --csv
check_eq "pg4: the right password reads the inventory" "0 41" "$RC $(wc -l < "$WORK/vf.out")"
vf --db "postgresql://vf_pw:wrong-password@/same?host=$PG_SOCKET" machines
check_eq "pg4: a wrong password: exit code 3, one line" "3 1" "$RC $(wc -l < "$WORK/vf.err")"
check_eq "pg4: ... naming the connection and why, without the password" \
  "vurfleet: postgresql://vf_pw@$PG_SOCKET/same: can't connect: connection to server on socket \"$PG_SOCKET/.s.PGSQL.5432\" failed: FATAL:  password authentication failed for user \"vf_pw\"" \
  "$ERR"
# A password of blanks and '&', in each form libpq reads: blanks around
# '=', its key percent-encoded, a dbname that is itself a connection
# string; neither the page nor any message shows any part of it.
pg_sql "ALTER ROLE vf_pw PASSWORD 'pw9 x&y7'"
for form in "host=$PG_SOCKET user=vf_pw password = 'pw9 x&y7' dbname=same" \
            "postgresql:///same?host=$PG_SOCKET&user=vf_pw&%70assword=pw9%20x%26y7" \
            "postgresql://vf_pw:pw9%20x%26y7@/same?host=$PG_SOCKET"; do
  vf --db "$form" report -o "$WORK/pw.html" --now 2026-12-09
  check_eq "pg4: the report through '${form%%password*}...': exit code 0" 0 "$RC"
  check_lacks "pg4: ... the page shows no part of the password" "$WORK/pw.html" "pw9" "x&amp;y7" "x&y7"
  check_eq "pg4: ... and names the database as libpq reads it" \
    "id=\"database\">postgresql://vf_pw@$PG_SOCKET/same" "$(grep -o 'id="database">[^<]*' "$WORK/pw.html")"
  vf --db "${form/same/nosuchdb}" machines
  printf '%s\n' "$ERR" > "$WORK/pw.err"
  check_lacks "pg4: ... a failing connection's message shows none of it" "$WORK/pw.err" "pw9" "x&y7"
  vf --db "$form" --help
  check_lacks "pg4: ... nor does --help" "$WORK/vf.out" "pw9" "x&y7"
done
# libpq reads a connection string within the dbname of one as a database's
# name, which is shown as "...".
vf --db "dbname='host=$PG_SOCKET user=vf_pw password=\\'pw9 x&y7\\' dbname=same'" machines
check_eq "pg4: a connection string within a dbname: its password is not shown" \
  "vurfleet: postgresql:///...: can't connect:" "${ERR%% connection to*}"
vf --db "postgresql://collector:s3cret@no-such-host.invalid/inventory" load "$FX/half1"
check_eq "pg4: an unknown host: exit code 3, one line" "3 1" "$RC $(wc -l < "$WORK/vf.err")"
check_eq "pg4: ... naming the host, without the password" 1 \
  "$(grep -c '^vurfleet: postgresql://collector@no-such-host.invalid/inventory: can.t connect: could not translate host name "no-such-host.invalid" to address' "$WORK/vf.err")"
check_lacks "pg4: ... nor anywhere else" "$WORK/vf.err" "s3cret"
vf --db "$(pg_url nothing-here)" find
check_eq "pg4: a missing database: exit code 3, one line" "3 1" "$RC $(wc -l < "$WORK/vf.err")"
pg_createdb empty
vf --db "$(pg_url empty)" find
check_eq "pg4: a query on a database without the inventory makes nothing" \
  "3 vurfleet: postgresql://vurfleet_admin@$PG_SOCKET/empty: no inventory in this database (vurfleet load makes it) 0" \
  "$RC $ERR $(psql -X -At "$(pg_url empty)" -c 'SELECT count(*) FROM pg_tables WHERE schemaname = $$public$$')"

# ---------------------------------------------------------------------------
# pg5: the roles docs/postgresql.md gives: the collector owns the database, a
# reader may only read.
pg_sql "CREATE ROLE fleet_collector LOGIN; CREATE ROLE fleet_reader LOGIN"
pg_sql "CREATE DATABASE inventory OWNER fleet_collector ENCODING 'UTF8' TEMPLATE template0"
collector="postgresql:///inventory?host=$PG_SOCKET&user=fleet_collector"
reader="postgresql:///inventory?host=$PG_SOCKET&user=fleet_reader"
vf --db "$collector" load "$FX/half1"
check_eq "pg5: the collector makes the schema and loads" "0 60" "$RC $(grep -c ': PC[0-9]*, started ' "$WORK/vf.out")"
psql -X -q -v ON_ERROR_STOP=1 "$collector" -c "REVOKE ALL ON DATABASE inventory FROM PUBLIC;
  GRANT CONNECT ON DATABASE inventory TO fleet_reader; GRANT USAGE ON SCHEMA public TO fleet_reader;
  GRANT SELECT ON ALL TABLES IN SCHEMA public TO fleet_reader;
  ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT ON TABLES TO fleet_reader"
vf --db "$reader" find --name putty.exe --csv
check_eq "pg5: the reader queries" 0 "$RC"
vf --db "$reader" load "$FX/half2"
check_eq "pg5: the reader can't load: exit code 3, one line" "3 1" "$RC $(wc -l < "$WORK/vf.err")"
check_eq "pg5: ... saying so" 1 "$(grep -c 'permission denied' "$WORK/vf.err")"

# ---------------------------------------------------------------------------
# pg6: a backup with pg_dump, restored into another database.
pg_dump -Fc -f "$WORK/inventory.dump" "$same"
check_eq "pg6: pg_dump writes the backup" 0 $?
pg_createdb restored
pg_restore -d "$(pg_url restored)" "$WORK/inventory.dump"
every_query "$(pg_url restored)" > "$WORK/restored.csv"
check_same "pg6: the restored database answers as the original" "$WORK/same.pg.csv" "$WORK/restored.csv"

family_done
