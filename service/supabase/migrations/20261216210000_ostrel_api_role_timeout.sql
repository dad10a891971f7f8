-- The API role's statement timeout for this project: 10 s instead of the platform's default 3 s.
--
-- A put of the largest item the apps send (32,000,000 bytes of image, 42.7 MB of JSON) takes about
-- 2 s of database time on a small instance under load, a fetch of it about 3 s, and more when the
-- machine is busier; at 3 s such items fail now and then, and a failed upload is tried again on every
-- pass. A function cannot lengthen the statement it runs in, so the role's own setting is raised, as
-- the platform documents; the REST layer applies it to every request. Every other call stays far
-- below either limit, and the limits per line bound what a caller can make the service do.
alter role anon set statement_timeout = '10s';

notify pgrst, 'reload config';
