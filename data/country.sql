-- COUNTRY: the demo's table. Areas in square kilometres and populations are
-- rounded public figures (national statistics and UN estimates, early 2020s).
-- Plain SQL that SQLite and PostgreSQL both run unchanged.
CREATE TABLE COUNTRY (
  Name VARCHAR(32) NOT NULL PRIMARY KEY,
  Capital VARCHAR(32),
  Continent VARCHAR(32),
  Area INTEGER,
  Population INTEGER
);

INSERT INTO COUNTRY (Name, Capital, Continent, Area, Population) VALUES
  ('Argentina', 'Buenos Aires', 'South America', 2780400, 46044703),
  ('Australia', 'Canberra', 'Oceania', 7692024, 26638544),
  ('Brazil', 'Brasilia', 'South America', 8515767, 203062512),
  ('Canada', 'Ottawa', 'North America', 9984670, 40097761),
  ('Chile', 'Santiago', 'South America', 756102, 19629590),
  ('China', 'Beijing', 'Asia', 9596961, 1409670000),
  ('Egypt', 'Cairo', 'Africa', 1001450, 105914499),
  ('France', 'Paris', 'Europe', 551695, 68373433),
  ('Germany', 'Berlin', 'Europe', 357588, 84482267),
  ('India', 'New Delhi', 'Asia', 3287263, 1428627663),
  ('Indonesia', 'Jakarta', 'Asia', 1904569, 278696200),
  ('Italy', 'Rome', 'Europe', 302068, 58850717),
  ('Japan', 'Tokyo', 'Asia', 377975, 124516650),
  ('Kenya', 'Nairobi', 'Africa', 580367, 51526000),
  ('Mexico', 'Mexico City', 'North America', 1964375, 129875529),
  ('Morocco', 'Rabat', 'Africa', 446550, 36828330),
  ('New Zealand', 'Wellington', 'Oceania', 268021, 5223100),
  ('Nigeria', 'Abuja', 'Africa', 923768, 223804632),
  ('Norway', 'Oslo', 'Europe', 385207, 5504329),
  ('Peru', 'Lima', 'South America', 1285216, 33715471),
  ('South Africa', 'Pretoria', 'Africa', 1221037, 62027503),
  ('South Korea', 'Seoul', 'Asia', 100363, 51439038),
  ('Spain', 'Madrid', 'Europe', 505990, 48345223),
  ('Sweden', 'Stockholm', 'Europe', 450295, 10551707),
  ('United Kingdom', 'London', 'Europe', 243610, 68265209),
  ('United States', 'Washington', 'North America', 9833520, 334914895),
  ('Venezuela', 'Caracas', 'South America', 916445, 28838499);
