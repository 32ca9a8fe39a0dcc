-- Runs after the copy, in its transaction: the version row came over from
-- the old database and still says 1.
UPDATE version SET number = 2;
