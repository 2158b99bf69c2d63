-- The central history of a line: a database, the role the stations send with, and a role
-- that may only read. Run once as a PostgreSQL superuser:
--     psql -v ON_ERROR_STOP=1 -f central-database.sql
-- then give each role a password in psql: \password line_station and \password line_reader.
--
-- The stations' role owns the database, so the first station to connect creates the
-- attempts table and later versions of the tool may add columns to it. The readers' role
-- sees every table the stations' role makes there, and can change nothing.
CREATE ROLE line_station LOGIN;
CREATE ROLE line_reader LOGIN;
CREATE DATABASE line_history OWNER line_station;
REVOKE ALL ON DATABASE line_history FROM PUBLIC;
GRANT CONNECT ON DATABASE line_history TO line_reader;
\connect line_history
GRANT USAGE ON SCHEMA public TO line_reader;
ALTER DEFAULT PRIVILEGES FOR ROLE line_station IN SCHEMA public GRANT SELECT ON TABLES TO line_reader;
